#pragma once

#include <QString>

namespace zelvo {

// A name from the service (file, folder, share) as it may be shown. Names are chosen by whoever
// uploaded or shared the content, so a name can carry characters that change how the rest of it
// reads: bidirectional overrides (U+202E turns "invoice\u202Egnp.exe" into what looks like
// "invoiceexe.png"), zero-width and other invisible characters, control characters, or nothing
// visible at all. Each such character is shown as a visible code, e.g. "[U+202E]", so that what a
// user sees is what the name holds; a name made only of blanks shows every blank that way, and an
// empty name shows "（无名称）".
// Ordinary names come back unchanged. For display only: requests keep the name as it is.
QString displayName(const QString& name);

} // namespace zelvo
