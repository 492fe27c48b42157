#pragma once

#include <QString>

namespace zelvo {

// File and folder names from the service become names on this disk only through these helpers.
namespace download_names {

// The longest name in UTF-8 bytes that a cleaned name keeps. File systems refuse names above 255
// bytes; the engine adds ".aria2" for its control file and a collision adds " (N)", so a cleaned
// name stays well below that.
inline constexpr int kMaxNameBytes = 200;

// One path component made safe:
// - path separators ("/" and "\") become "_", so a name can never reach another folder;
// - control characters (Cc) and format characters (Cf: bidirectional overrides and marks,
//   zero-width and other invisible characters) are removed, so that what lands on disk reads as
//   what the user is shown, and no terminal or shell sees escape sequences;
// - leading and trailing white space is trimmed;
// - a name made only of dots ("." and "..", the folder itself and its parent) gets a leading "_";
// - an empty result becomes "未命名";
// - a name above kMaxNameBytes is cut at a character boundary, keeping its extension when the
//   extension is short.
QString safeComponent(const QString& name);

// The output name of a downloaded file: the name cleaned, then base + "." + extension with "bin"
// when the extension is empty ("README" -> "README.bin", "notes." -> "notes.bin").
QString outputFileName(const QString& name);

// name with " (n)" before its extension: "a.txt", 2 -> "a (2).txt"; "README.bin", 3 -> "README (3).bin".
QString numberedName(const QString& name, int n);

} // namespace download_names
} // namespace zelvo
