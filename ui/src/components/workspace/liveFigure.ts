// Classes for a one-line figure that a poll rewrites. Without them a changed text lays the page out again from
// the root, and WebKit then repaints the view from that figure down to the bottom of the window, every poll.
// Size and layout containment make the figure its own layout root, so only its own box is repainted. Its size
// must then come from outside: one line high, and as wide as its row or column gives it.
export const liveFigure = 'block h-[1lh] min-w-0 truncate whitespace-nowrap [contain:strict]';
