#pragma once
#include "kc/bridge/bridge.hpp"

namespace kc::commands {

// create_pty_session, write_pty_input, resize_pty_session, close_pty_session.
void register_terminal(bridge::CommandTable& table);

} // namespace kc::commands
