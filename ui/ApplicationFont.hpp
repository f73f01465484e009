#pragma once

namespace velbo {

// The application's own font, which tooltips, menus and every widget outside the kit
// take: the kit's interface font (Inter, then the Simplified Chinese face). Without it,
// fontconfig draws Chinese in the Japanese face there. Call once after the application
// is made.
void applyApplicationFont();

} // namespace velbo
