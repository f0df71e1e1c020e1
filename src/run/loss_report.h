// A repair's losses as CSV, with the columns of the table MSysCompactError
// that the repaired copy keeps the same list in: ErrorCode,
// ErrorDescription, ErrorRecid, ErrorTable (RFC 4180, CRLF line ends).
// `vornel-db repair --report` writes it where asked; a run that repairs
// writes it beside each repaired database, so that its message can give the
// number of losses and the file's place instead of the whole list.
#pragma once

#include <string>

#include "engine/read/loss_record.h"
#include "files/file_system.h"

namespace vornel::run {

std::string LossReportCsv(const engine::LossRecord& losses);

// Writes the report of `database`'s repair beside it, as
// "NAME.perdas.csv" (NAME: the database's name less its extension), or
// "NAME.perdas-2.csv" and so on when that name is taken: an existing file is
// never replaced. The report takes the database's owner and mode. `*written`
// gets its path.
bool WriteLossReport(const std::string& database, const engine::LossRecord& losses,
                     std::string* written, files::FileError* error);

}  // namespace vornel::run
