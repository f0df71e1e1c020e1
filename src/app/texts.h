// The windows' fixed texts and the texts they build from counts, in UTF-8.
#pragma once

#include <cstdint>
#include <string>

namespace vornel::app {

inline constexpr char kAppTitle[] = "Vornel";
inline constexpr char kAuthorCredit[] = "Equipe Vornel";
inline constexpr char kWebAddress[] = "www.example.org";
// The controls' captions, and what the captions and the extension box show
// before any folder is listed.
inline constexpr char kDatabasesLabel[] = "Databases:";
inline constexpr char kOpenButton[] = "Abrir...";
inline constexpr char kExtensionLabel[] = "Extensão:";
inline constexpr char kRunButton[] = "Executar";
inline constexpr char kCloseButton[] = "Fechar";
inline constexpr char kStartExtension[] = "MDB";
inline constexpr char kStartFileCount[] = "0 arquivos.";
inline constexpr char kStartOriginalBytes[] = "0 bytes originais.";
inline constexpr char kStartCompactedBytes[] = "0 bytes compactados.";
inline constexpr char kFolderPrompt[] = "Selecione uma pasta:";
inline constexpr char kScanFailedText[] = "Erro carregando arquivos !";
inline constexpr char kRunDoneText[] = "Arquivos compactados !";
// The answers of the questions a run asks (their texts come from src/run).
inline constexpr char kStopButton[] = "Parar";
inline constexpr char kGoOnButton[] = "Continuar";
inline constexpr char kRepairButton[] = "Reparar";
inline constexpr char kDoNotRepairButton[] = "Não reparar";
// The password box: besides its prompt (PasswordPrompt), a box to tick and
// the button that skips the database.
inline constexpr char kTryOnOthersText[] =
    "Tentar esta senha nos outros bancos de dados protegidos desta execução";
inline constexpr char kSkipButton[] = "Pular";
// The button of a box that shows or hides its details.
inline constexpr char kShowDetailsButton[] = "Mostrar detalhes...";
inline constexpr char kHideDetailsButton[] = "Ocultar detalhes...";

std::string WindowCaption();
std::string AboutLine();

// A byte total as the window shows it: digits grouped by threes with '.',
// as every number of the program (run/numbers.h), and nothing at all for zero.
std::string ByteCountText(int64_t bytes);

std::string FileCountCaption(int64_t files);       // "3 arquivos."
std::string OriginalBytesCaption(int64_t bytes);   // "1.234 bytes originais."
std::string CompactedBytesCaption(int64_t bytes);  // " bytes compactados." for zero

// What the password box says about `database`; `wrong_before`: the last
// password given for it did not open it.
std::string PasswordPrompt(const std::string& database, bool wrong_before);

}  // namespace vornel::app
