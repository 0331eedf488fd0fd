#pragma once
#include "kc/shell/assets.hpp"

namespace kc::shell {

// The front end's files, embedded when the executable was built (a generated source defines it).
const AssetTable& embedded_assets();

} // namespace kc::shell
