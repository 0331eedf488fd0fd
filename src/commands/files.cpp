// list_directory, read_file_content, save_file_content, upload_file_content
#include "kc/commands/files.hpp"
#include "kc/commands/command_kit.hpp"

#include "kc/collector/text.hpp"

#include "kc/collector/file_listing.hpp"
#include "kc/commands/files_base64.hpp"
#include "kc/commands/files_build.hpp"
#include "kc/commands/server_frame.hpp"
#include "kc/ssh/executor.hpp"

namespace kc::commands {

namespace {

using ssh::SshExecutor;

asio::awaitable<Outcome> list_directory(Args a, Context ctx) {
    auto server = co_await find_server(ctx, a.text(0));
    if (!server) co_return fail(server.error());
    const std::string& dir = a.text(1);
    auto r = co_await SshExecutor::exec_command(*server, list_directory_command(dir), std::nullopt);
    if (!r) co_return fail(r.error());
    co_return ok(collector::parse_listing(r->stdout_text, listing_dir_text(dir)));
}

asio::awaitable<Outcome> read_file_content(Args a, Context ctx) {
    auto server = co_await find_server(ctx, a.text(0));
    if (!server) co_return fail(server.error());
    auto r = co_await SshExecutor::exec_command(*server, read_file_command(a.text(1)), std::nullopt);
    if (!r) co_return fail(r.error());
    if (r->exit_code != 0) co_return fail("Failed to read file: " + collector::strip_terminal_escapes(r->stderr_text));
    co_return ok(r->stdout_text);
}

// The bytes go to a private temp file beside the target first; the target's content is replaced only
// after the upload ended well, so a broken transfer leaves the target as it was.
asio::awaitable<std::expected<void, std::string>> write_whole_file(const ServerConfig& server, const std::string& path,
                                                                   std::vector<std::uint8_t> bytes) {
    auto created = co_await SshExecutor::exec_command(server, create_temp_command(upload_temp_path(path)), std::nullopt);
    if (!created) co_return std::unexpected(created.error());
    std::string temp = created->stdout_text;
    if (!temp.empty() && temp.back() == '\n') temp.pop_back();
    if (created->exit_code != 0 || temp.empty()) co_return std::unexpected("Upload failed: " + created->stderr_text);

    std::string failure;
    auto sent = co_await SshExecutor::upload_file(server, temp, std::move(bytes));
    if (sent) {
        auto replaced = co_await SshExecutor::exec_command(server, replace_from_temp_command(temp, path), std::nullopt);
        if (replaced && replaced->exit_code == 0) co_return std::expected<void, std::string>{};
        // A replace that ran has removed the temp file itself.
        if (replaced) co_return std::unexpected("Upload failed: " + replaced->stderr_text);
        failure = replaced.error();
    } else {
        failure = sent.error();
    }
    auto removed = co_await SshExecutor::exec_command(server, remove_temp_command(temp), std::nullopt);
    (void)removed;
    co_return std::unexpected(std::move(failure));
}

asio::awaitable<Outcome> save_file_content(Args a, Context ctx) {
    auto server = co_await find_server(ctx, a.text(0));
    if (!server) co_return fail(server.error());
    const std::string& content = a.text(2);
    auto r = co_await write_whole_file(*server, a.text(1), std::vector<std::uint8_t>(content.begin(), content.end()));
    if (!r) co_return fail(r.error());
    co_return ok(std::string("File saved successfully."));
}

asio::awaitable<Outcome> upload_file_content(Args a, Context ctx) {
    auto server = co_await find_server(ctx, a.text(0));
    if (!server) co_return fail(server.error());
    auto bytes = decode_base64_strict(a.text(2));
    if (!bytes) co_return fail("Invalid base64 upload payload: " + bytes.error());
    auto r = co_await write_whole_file(*server, a.text(1), std::move(*bytes));
    if (!r) co_return fail(r.error());
    co_return ok(std::string("File uploaded successfully."));
}

} // namespace

void register_files(bridge::CommandTable& t) {
    t.add({"list_directory", {{"serverId", Kind::Text}, {"dirPath", Kind::Text}}, nullptr, list_directory});
    t.add({"read_file_content", {{"serverId", Kind::Text}, {"filePath", Kind::Text}}, nullptr, read_file_content});
    t.add({"save_file_content",
           {{"serverId", Kind::Text}, {"filePath", Kind::Text}, {"content", Kind::Text}},
           nullptr,
           save_file_content});
    t.add({"upload_file_content",
           {{"serverId", Kind::Text}, {"remotePath", Kind::Text}, {"base64Data", Kind::Text}},
           nullptr,
           upload_file_content});
}

} // namespace kc::commands
