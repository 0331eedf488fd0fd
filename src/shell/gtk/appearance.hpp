#pragma once
// Keeps the toolkit's dark-theme preference, which the web view reports to the page as its colour scheme, in
// step with the desktop's light/dark preference while the application runs.
namespace kc::shell {

// Reads the preference once and watches it; call on the main thread before the window is made.
void follow_desktop_appearance();

}  // namespace kc::shell
