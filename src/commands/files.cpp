// list_directory, read_file_content, save_file_content, upload_file_content
#include "kc/commands/files.hpp"
#include "kc/commands/command_kit.hpp"

#include "kc/collector/text.hpp"

#include "kc/collector/file_listing.hpp"
#include "kc/commands/files_base64.hpp"
#include "kc/commands/files_build.hpp"
#include "kc/commands/files_shell.hpp"
#include "kc/commands/server_frame.hpp"
#include "kc/ssh/executor.hpp"

#include <fmt/format.h>

namespace kc::commands {

namespace {

using ssh::SshExecutor;

asio::awaitable<Outcome> list_directory(Args a, Context ctx) {
    auto server = co_await find_server(ctx, a.text(0));
    if (!server) co_return fail(server.error());
    const std::string& dir = a.text(1);
    if (auto bad = nul_problem(dir, "path")) co_return fail(*bad);
    auto r = co_await SshExecutor::exec_command(*server, list_directory_command(dir), std::nullopt);
    if (!r) co_return fail(r.error());
    // A failed ls may leave only the line that names the listing's form.
    const bool nothing = r->stdout_text.empty() ||
                         r->stdout_text == std::string(collector::kNoGroupListingMarker) + "\n" ||
                         r->stdout_text == std::string(collector::kFullTimeListingMarker) + "\n";
    if (r->exit_code != 0 && nothing) {
        std::string why(collector::trim(collector::strip_terminal_escapes(r->stderr_text)));
        // ls names the folder "." ("ls: cannot open directory '.': Permission denied"): its reason is what
        // follows the last colon of its last line.
        if (auto nl = why.rfind('\n'); nl != std::string::npos) why.erase(0, nl + 1);
        if (why.starts_with("ls: ")) {
            if (auto c = why.rfind(": "); c != std::string::npos) why.erase(0, c + 2);
        }
        if (why.empty()) why = fmt::format("exit status {}", r->exit_code);
        co_return fail(fmt::format("Failed to list directory {}: {}", listing_dir_text(dir), why));
    }
    co_return ok(collector::parse_listing(r->stdout_text, listing_dir_text(dir)));
}

asio::awaitable<Outcome> read_file_content(Args a, Context ctx) {
    auto server = co_await find_server(ctx, a.text(0));
    if (!server) co_return fail(server.error());
    if (auto bad = nul_problem(a.text(1), "path")) co_return fail(*bad);
    auto r = co_await SshExecutor::exec_command(*server, read_file_command(a.text(1)), std::nullopt);
    if (!r) co_return fail(r.error());
    if (r->exit_code != 0) {
        std::string why = collector::strip_terminal_escapes(r->stderr_text);
        while (!why.empty() && (why.back() == '\n' || why.back() == '\r' || why.back() == ' ')) why.pop_back();
        co_return fail("Failed to read file: " + why);
    }
    co_return ok(r->stdout_text);
}

// Every failure text names the target the user asked for, never one of our temp files.
std::string failure_text(std::string_view target, const SavePlan& plan, std::string reason, bool unchanged = true) {
    auto replace_all = [&reason](std::string_view from, std::string_view to) {
        if (from.empty()) return;
        for (std::size_t at = reason.find(from); at != std::string::npos; at = reason.find(from, at + to.size()))
            reason.replace(at, from.size(), to);
    };
    if (reason.starts_with("Upload failed: ")) reason.erase(0, 15);
    replace_all(plan.temp, plan.target);
    replace_all(plan.fallback, plan.target);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
    for (std::size_t at = reason.find('\n'); at != std::string::npos; at = reason.find('\n', at)) reason.replace(at, 1, "; ");
    return fmt::format("Upload failed: {} {}{}{}", target,
                       unchanged ? "was not changed" : "could not be rewritten whole and may be incomplete",
                       reason.empty() ? "" : ": ", reason);
}

// The bytes go to a private temp file first; the target is replaced only once every byte has arrived. One
// session does it all: the script prepares, reads the bytes after itself, checks their count and renames.
asio::awaitable<std::expected<void, std::string>> write_whole_file(const ServerConfig& server, const std::string& path,
                                                                   std::span<const std::uint8_t> bytes) {
    if (auto bad = nul_problem(path, "path")) co_return std::unexpected(*bad);
    if (path.empty()) co_return std::unexpected(std::string("Upload failed: no file path was given"));
    const SavePlan plan = plan_save(path);
    auto fail = [&](std::string reason) { return std::unexpected(failure_text(path, plan, std::move(reason))); };
    if (bytes.size() > bridge::kFileTextLimit)
        co_return fail(fmt::format("the file is {} bytes, more than the {} bytes (64 MiB) a file may have here",
                                   bytes.size(), bridge::kFileTextLimit));

    auto run = co_await SshExecutor::exec_framed_with_input(server, save_command(plan, bytes.size()), bytes);
    if (!run) co_return fail(run.error());
    const SshExecResult& r = run->result;
    // ssh's own 255 (or its death) without the script's start: the bytes may still reach a script that
    // starts late, so it is cleaned up after as well.
    const bool cut = r.exit_code == 255 || r.exit_code == -1;
    std::optional<std::string> lost = run->started ? SshExecutor::lost_connection_error(*run)
                                      : cut        ? std::optional(SshExecutor::not_started_error(r))
                                                   : std::nullopt;
    if (!run->started && !cut) co_return fail(SshExecutor::not_started_error(r));
    if (lost) {
        // The script may still wait for bytes that never come: it is ended, and its temp files go with it.
        // When the connection is gone this fails too, and the answer says so; the next save of this file
        // removes what is left.
        auto removed = co_await SshExecutor::exec_command(
            server, SshExecutor::stop_remote_script(run->nonce) + "; " + remove_temp_command(plan.temp) + "; " +
                        remove_temp_command(plan.fallback),
            std::nullopt);
        if (!removed)
            co_return fail(*lost + "; its temporary files could not be removed yet (the next save of this file "
                                   "removes them): " + removed.error());
        co_return fail(*lost);
    }
    if (r.exit_code == 0) co_return std::expected<void, std::string>{};
    if (r.exit_code == 2) co_return std::unexpected(failure_text(path, plan, r.stderr_text, false));
    if (r.exit_code == 1) co_return fail(r.stderr_text);
    co_return fail(r.stderr_text.empty() ? fmt::format("exit status {}", r.exit_code) : r.stderr_text);
}

asio::awaitable<Outcome> save_file_content(Args a, Context ctx) {
    auto server = co_await find_server(ctx, a.text(0));
    if (!server) co_return fail(server.error());
    const std::string& content = a.text(2);
    // The text is sent as it stands in the call, without a copy.
    auto r = co_await write_whole_file(
        *server, a.text(1), std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
    if (!r) co_return fail(r.error());
    co_return ok(std::string("File saved successfully."));
}

asio::awaitable<Outcome> upload_file_content(Args a, Context ctx) {
    auto server = co_await find_server(ctx, a.text(0));
    if (!server) co_return fail(server.error());
    auto bytes = decode_base64_strict(a.text(2));
    if (!bytes) co_return fail("Invalid base64 upload payload: " + bytes.error());
    auto r = co_await write_whole_file(
        *server, a.text(1), std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    if (!r) co_return fail(r.error());
    co_return ok(std::string("File uploaded successfully."));
}

} // namespace

void register_files(bridge::CommandTable& t) {
    t.add({"list_directory", {{"serverId", Kind::Text}, {"dirPath", Kind::Text}}, nullptr, list_directory});
    t.add({"read_file_content", {{"serverId", Kind::Text}, {"filePath", Kind::Text}}, nullptr, read_file_content});
    t.add({"save_file_content",
           {{"serverId", Kind::Text}, {"filePath", Kind::Text}, {"content", Kind::Text, bridge::kFileTextLimit}},
           nullptr,
           save_file_content});
    t.add({"upload_file_content",
           {{"serverId", Kind::Text}, {"remotePath", Kind::Text}, {"base64Data", Kind::Text, bridge::kBase64Limit}},
           nullptr,
           upload_file_content});
}

} // namespace kc::commands
