// File-system card personalisation (card kinds 1 and 2): access conditions,
// file sizes, the file-card layout and the page's checks and space figures.
//
// The functions taking a Zeph are the control's own procedures; they act only
// in AdminStyle and give their neutral result otherwise. The functions without
// a Zeph are their cores over explicit inputs.
#pragma once

#include "cardobjects/IOPLib.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace vrlZeph {

class Zeph;

// Who may perform a file operation: bit flags, only the three low bits count.
enum eACLWho : std::int32_t { whoNobody = 0, whoAnyone = 1, whoTransportKey = 2, whoUserPIN = 4 };

using Bytes = std::vector<std::uint8_t>;

// b |= 2^bitNum.
void SetBitCore(std::uint8_t& b, std::uint8_t bitNum);
// The 8-byte access control list of a directory, 16 hex digits.
QString BuildDFACL(bool kind2, std::int32_t whoList, std::int32_t whoDelete, std::int32_t whoChangeACL,
                   std::int32_t whoCreate, std::int32_t whoManage);
// Kind 2: the file's 8-byte access control list; else its 7-byte access-condition text.
QString BuildEFACL(bool kind2, std::int32_t whoRead, std::int32_t whoWrite, std::int32_t whoRehab,
                   std::int32_t whoInvalidate);

// The I/O object of zeph.m_cciCard; null without a card object or a connection.
IOPLib::CardPtr ConnectedIop(Zeph& zeph);
// The card kind of that object, read on every call; 0 without one.
std::int32_t CardKind(Zeph& zeph);

QString MakeDFACL(Zeph& zeph, std::int32_t whoList, std::int32_t whoDelete, std::int32_t whoChangeACL,
                  std::int32_t whoCreate, std::int32_t whoManage);
QString MakeEFACL(Zeph& zeph, std::int32_t whoRead, std::int32_t whoWrite, std::int32_t whoRehab,
                  std::int32_t whoInvalidate);
void SetBit(Zeph& zeph, std::uint8_t& b, std::uint8_t bitNum);

// Number readers of the profile texts. A count is the decimal integer the text
// begins with (blanks before it and a sign allowed), 0 when there is none; a
// space is the whole text as a number, else run-time error 13.
std::int32_t CountOf(const QString& text);
double SpaceOf(const QString& text);

// Next multiple of 4 above a value that is not 0 (76 -> 80); 0 stays 0.
std::int32_t RoundUp4(std::int32_t value);

// The personalisation file sizes (0: the file is not created).
std::int32_t GetMasterFileSize(Zeph& zeph);
std::int32_t GetPrivateKeyFileSize(Zeph& zeph, std::int32_t iKeySize);
std::int32_t GetPublicKeyFileSize(Zeph& zeph, std::int32_t iKeySize);
std::int32_t GetStringTableSize(Zeph& zeph, std::int32_t SpaceIndex);

// Slot counts of one key area of the object information file.
struct KeyArea {
    std::uint8_t publicSlots = 0, keySlots = 0;
};
// n keys; needs as the card I/O object answers them.
KeyArea KeyAreaFor(std::int32_t n, bool rsaCryptoPublKeyNeeded, bool rsaKeyGenPublKeyNeeded, std::int32_t favorSpeed,
                   std::int16_t keyGen);

// Contents of the layout's files.
struct ChvInput {
    QString userPin, unblockPin;
    std::int32_t pinAttempts = 0, unblockAttempts = 0; // before the kind's addition
    bool kind2 = false;
};
// The 23-byte body of /3F00/0000.
Bytes BuildChvBody(const ChvInput& in);

struct ObjectInfoInput {
    std::int32_t size = 0;      // GetMasterFileSize
    std::int32_t year = 0, month = 0, day = 0;
    bool capi = false, pkcs11 = false, protectedMode = false, keyGen = false;
    bool initialPin = false;
    KeyArea area3, area4;
    bool labelOn = false;
    QString label;
};
// The object information file /3F00/3F11/0020, `size` bytes.
Bytes BuildObjectInfo(const ObjectInfoInput& in);
// The date stamp: year * 1024 + month * 64 + day, three bytes, most significant first.
Bytes DateStamp(std::int32_t year, std::int32_t month, std::int32_t day);
// A symbol table file of `size` bytes with a data area of `space` bytes.
Bytes BuildSymbolTable(std::int32_t size, std::int32_t space);

} // namespace vrlZeph

namespace vrlZeph {

// Sizes of the file-card layout's files and directories (0: not created).
struct LayoutSizes {
    std::int32_t objectInfo = 0, publicTable = 0, privateTable = 0;
    std::int32_t privateKey1024 = 0, publicKey1024 = 0, privateKey2048 = 0, publicKey2048 = 0;
    // Key files + 16 for each that is not 0; 0 when both are 0.
    std::int32_t Dir1024() const;
    std::int32_t Dir2048() const;
    // Files + 16 each and directories + 24 each that are not 0; 0 when the sum is 0.
    std::int32_t Credentials() const;
};
// The sizes from the size functions.
LayoutSizes ComputeLayoutSizes(Zeph& zeph);

// What a file of the layout starts with.
enum class Content { None, ChvBody, ObjectInfo, PublicTable, PrivateTable, Zeros, GinaUsers };

// One file or directory of the layout, in creation order.
struct LayoutEntry {
    QString path;           // "/3F00/3F11/0020"
    std::int32_t type;      // 0 directory, 1 elementary file
    std::int32_t size;
    QString acl;            // as passed to CreateFile
    Content content;
};

struct LayoutInput {
    LayoutSizes sizes;
    std::int32_t kind = 1;       // 1 or 2
    bool protectedMode = false;
    bool gina = false;           // the logon part is on
    std::int32_t ginaUsers = 0;  // 1 to 32
};
// The files and directories created, in order, those of size 0 left out.
std::vector<LayoutEntry> FileCardLayout(const LayoutInput& in);
// Size of the logon directory for n users on a card kind (0 for kinds other than 1 and 2).
std::int32_t GinaDirectorySize(std::int32_t kind, std::int32_t n);

} // namespace vrlZeph
