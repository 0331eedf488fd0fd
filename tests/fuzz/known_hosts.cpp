// The known-hosts store reading rows that any program could have written into data.db: every column of
// any kind and value. A list either fails or names every row; after trusting a key, that key verifies as
// trusted, and after removing the host it is new again.
#include <fuzzer/FuzzedDataProvider.h>
#include <sqlite3.h>

#include <memory>
#include <variant>

#include "fuzz_check.hpp"
#include "kc/hostkeys/known_hosts.hpp"
#include "kc/store/database.hpp"

namespace {

using kc::fuzz::require;

struct Fixture {
    sqlite3* db = nullptr; // owned by the store
    std::unique_ptr<kc::hostkeys::KnownHostsStore> store;
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* count = nullptr;

    Fixture() {
        auto conn = kc::store::open_connection(":memory:");
        require(conn.has_value(), "no database in memory");
        require(conn->exec(kc::store::kInitialSchema).has_value(), "the schema did not apply");
        db = conn->get();
        store = std::make_unique<kc::hostkeys::KnownHostsStore>(std::move(*conn));
        sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO known_hosts VALUES (?1, ?2, ?3, ?4, ?5, ?6)", -1, &insert, nullptr);
        sqlite3_prepare_v2(db, "SELECT count(*) FROM known_hosts", -1, &count, nullptr);
        require(insert && count, "the fixture's statements did not prepare");
    }
    ~Fixture() {
        sqlite3_finalize(insert);
        sqlite3_finalize(count);
    }

    std::int64_t rows() {
        sqlite3_step(count);
        const std::int64_t n = sqlite3_column_int64(count, 0);
        sqlite3_reset(count);
        return n;
    }
};

// One column's value as another program might have stored it.
void bind_any(sqlite3_stmt* st, int index, FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 4)) {
    case 0: {
        std::string s = in.ConsumeRandomLengthString(48);
        sqlite3_bind_text(st, index, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        break;
    }
    case 1: sqlite3_bind_int64(st, index, in.ConsumeIntegral<sqlite3_int64>()); break;
    case 2: sqlite3_bind_double(st, index, in.ConsumeFloatingPoint<double>()); break;
    case 3: {
        std::string s = in.ConsumeRandomLengthString(48);
        sqlite3_bind_blob(st, index, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        break;
    }
    default: sqlite3_bind_null(st, index); break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture f;
    FuzzedDataProvider in(data, size);
    sqlite3_exec(f.db, "DELETE FROM known_hosts", nullptr, nullptr, nullptr);
    for (int rows = in.ConsumeIntegralInRange(0, 4); rows > 0; --rows) {
        for (int col = 1; col <= 6; ++col) bind_any(f.insert, col, in);
        sqlite3_step(f.insert); // a NULL is refused, as the schema says
        sqlite3_reset(f.insert);
    }

    if (auto list = f.store->list_known_hosts()) {
        require(static_cast<std::int64_t>(list->size()) == f.rows(), "a list left rows out");
        kc::fuzz::require_answer(*list);
    }

    const bool trust = in.ConsumeBool();
    const std::string host = in.ConsumeRandomLengthString(32);
    const auto port = in.ConsumeIntegral<std::uint16_t>();
    const std::string key_type = in.ConsumeRandomLengthString(16);
    const std::string fingerprint = in.ConsumeRemainingBytesAsString();
    if (auto before = f.store->verify_host_key(host, port, key_type, fingerprint)) kc::fuzz::require_answer(*before);
    if (trust && f.store->trust_host_key(host, port, key_type, fingerprint)) {
        auto after = f.store->verify_host_key(host, port, key_type, fingerprint);
        require(after && std::holds_alternative<kc::HostKeyTrusted>(*after), "a trusted key does not verify");
        require(f.store->remove_known_host(host, port).has_value(), "a trusted host cannot be removed");
        auto removed = f.store->verify_host_key(host, port, key_type, fingerprint);
        require(removed && std::holds_alternative<kc::HostKeyNewHost>(*removed), "a removed host is not new");
    }
    return 0;
}
