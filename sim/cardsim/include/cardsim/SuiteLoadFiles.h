// The suite's own applet load files: one per second-generation applet (Auth
// Interface, Share, Pin Manager, PKI, GINA user store) and the first
// generation's single package, in the versions the tests need. All AIDs are
// under the maker's RID A0 00 00 01 16. The editor's Java cards
// (CJavaCard::SetEditorRules) give an instance the behaviour of its applet
// from this table, by package and applet AID.
#pragma once

#include "cardsim/LoadFiles.h"

#include <filesystem>
#include <string>
#include <vector>

namespace cardsim {

enum class SuiteApplet { None, AuthInterface, Share, PinManager, Pki, LogonStore };

extern const Bytes kSuitePkiApplet;     // "VOZEZUZIR" in both generations
extern const Bytes kSuiteLogonApplet;   // "RIZIVOD" in both generations
extern const Bytes kSuitePkiInstance;   // the second generation's PKI instance: A0 00 00 01 16 "VOZEZUZIR"
extern const Bytes kSuiteKeyApplet;     // A0 00 00 01 16 "VOZEZUZIK", the PKI applet's card key from 0x0107
extern const Bytes kSuiteLogonInstance; // the second generation's GINA instance: A0 00 00 01 16 "RIZIVODUS"

struct SuiteLoadFile {
    const char* file;  // "pki-0107.ijc", ...
    bool firstGeneration;
    LoadFileSpec spec;
    std::vector<SuiteApplet> roles;  // one per applet of spec.applets
    Bytes appletAid;                 // the applet the editor instantiates (second generation), else empty
    Bytes instanceAid;               // the instance AID the editor gives it (second generation), else empty
};

const std::vector<SuiteLoadFile>& SuiteLoadFiles();
const SuiteLoadFile* FindSuiteLoadFile(const std::string& file);

// The applet of a package in the table, and whether it is the first generation's.
SuiteApplet SuiteAppletOf(const Bytes& package, const Bytes& applet, bool* firstGeneration = nullptr);

// Writes every load file of the table into the folder (made when missing).
void WriteSuiteLoadFiles(const std::filesystem::path& folder);

} // namespace cardsim
