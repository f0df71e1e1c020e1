/*
 * Builds the window caption, the about line and the count captions from the fixed texts.
 */
#include "window/texts.h"

#include "resources/version.h"
#include "run/numbers.h"

namespace vornel::window {

QString WindowCaption() {
  return QStringLiteral("Vornel - %1 | %2").arg(kAuthorCredit, kWebAddress);
}

QString AboutLine() {
  return QStringLiteral("Vornel %1 - 2026 %2").arg(kShownVersion, kAuthorCredit);
}

QString ByteCountText(int64_t bytes) {
  // Zero gives an empty string, so the byte captions then start with a space.
  if (bytes == 0) return {};
  return QString::fromStdString(run::GroupedNumber(bytes));
}

QString FileCountCaption(int64_t files) {
  // No singular form: one file shows "1 arquivos.".
  return QString::number(files) + QStringLiteral(" arquivos.");
}

QString OriginalBytesCaption(int64_t bytes) {
  return ByteCountText(bytes) + QStringLiteral(" bytes originais.");
}

QString CompactedBytesCaption(int64_t bytes) {
  return ByteCountText(bytes) + QStringLiteral(" bytes compactados.");
}

}  // namespace vornel::window
