// The program's fixed texts and the texts it builds from counts.
#pragma once

#include <QString>
#include <cstdint>

namespace vornel::window {

inline constexpr char kAppTitle[] = "Vornel";
inline constexpr char kAuthorCredit[] = "Equipe Vornel";
inline constexpr char kWebAddress[] = "www.example.org";
inline constexpr char kFolderPrompt[] = "Selecione uma pasta:";
inline constexpr char kScanFailedText[] = "Erro carregando arquivos !";
inline constexpr char kRunDoneText[] = "Arquivos compactados !";
// The answers of the questions a run asks (their texts come from src/run).
inline constexpr char kStopButton[] = "Parar";
inline constexpr char kGoOnButton[] = "Continuar";
inline constexpr char kRepairButton[] = "Reparar";
inline constexpr char kDoNotRepairButton[] = "Não reparar";

QString WindowCaption();
QString AboutLine();

// A byte total as the window shows it: digits grouped by threes with '.',
// as every number of the program (run/numbers.h), and nothing at all for zero.
QString ByteCountText(int64_t bytes);

QString FileCountCaption(int64_t files);       // "3 arquivos."
QString OriginalBytesCaption(int64_t bytes);   // "1.234 bytes originais."
QString CompactedBytesCaption(int64_t bytes);  // " bytes compactados." for zero

}  // namespace vornel::window
