// The executable's version record: file and product version, product and
// internal name and company, in a section of its own that tools read
// without running the program (`readelf -p .vornel_version vornel`).
#include "resources/version.h"

[[gnu::used, gnu::section(".vornel_version")]] constexpr char kVersionRecord[] =
    "FileVersion=" VORNEL_VERSION
    "\n"
    "ProductVersion=" VORNEL_VERSION
    "\n"
    "ProductName=Vornel\n"
    "InternalName=Vornel\n"
    "CompanyName=Equipe Vornel\n";
