#pragma once
// What every command family takes from the bridge.
#include "kc/bridge/bridge.hpp"

namespace kc::commands {

namespace asio = boost::asio;

using bridge::Args;
using bridge::CommandTable;
using bridge::Context;
using bridge::fail;
using bridge::Kind;
using bridge::ok;
using bridge::ok_null;
using bridge::Outcome;

} // namespace kc::commands
