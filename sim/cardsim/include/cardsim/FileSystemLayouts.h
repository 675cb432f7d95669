// The file layouts of the suite's two formats for file-system cards, added
// to a card that has the master file alone. Secrets (CHVs, unblocking keys,
// transport key) and the serial number are the caller's.
//
// Fixed layout:  3F00/0000 (16), 0005 (32, the container name), 0015 (1744),
//                DF 3F00/3F11 with its key file 0012 (646) and 0015 (300).
// Native layout: 3F00/0000 (16), DF 3F00/3F11 with the header 0020 (256),
//                the zone files 0030..0033 (zones 2 and 4 read after CHV 1)
//                with empty directories, and the key files 3F01..3F04.
// Every file but the native header (always) is updated after CHV 1; key
// files are never read and used after CHV 1.
#pragma once

#include "cardsim/FileSystemCard.h"

namespace cardsim {

void AddFixedLayout(CFileSystemCard& card);

// Native header: format 2, revision 2, CryptoAPI, PKCS #11 and key
// generation enabled, kNativeKeySlots private and public key slots of
// 1024 and 2048 bits (none of 512 and 768), a label area of 32 bytes.
constexpr unsigned kNativeKeySlots = 4;
void AddNativeLayout(CFileSystemCard& card);

} // namespace cardsim
