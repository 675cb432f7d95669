// The personalisation profile record of the editor: the values of the
// current ".cpf" profile that have no box of their own, shared by the Java
// card and file-system card pages. Flags are check-box states (normally 0 or
// 1), numbers are kept as the text entered.
#pragma once

#include <QString>

#include <cstdint>

namespace vrlZeph {

struct ProfileRecord {
    // Section Personalization.
    QString m_NumIDs, m_NumIDs_2048, m_PubSpace, m_PriSpace;
    std::int16_t m_CAPI = 0, m_PKCS11 = 0, m_ProtectedMode = 0, m_KeyGen = 0;
    std::int32_t m_FavorSpeed = 0; // CardOptimization
    std::int16_t m_SetTransPort = 0;
    QString m_TransPort, m_Comment;

    // Section Pins: the user PIN's policy.
    QString m_MaxPIN, m_MinPIN;
    std::int16_t m_MaxRepeat = 0;
    QString m_MaxRepeatChar;
    std::int16_t m_AllCharAllow = 0;
    std::int16_t m_AlphanumericAllow = 0, m_AlphabeticAllow = 0, m_LowercaseAllow = 0, m_UppercaseAllow = 0,
                 m_NumberAllow = 0, m_NonAlphaAllow = 0, m_NonPrintAllow = 0, m_NonAsciiAllow = 0;
    QString m_AlphanumericRequire, m_AlphabeticRequire, m_LowercaseRequire, m_UppercaseRequire, m_NumberRequire,
        m_NonAlphaRequire, m_NonPrintRequire, m_NonAsciiRequire;
    QString m_PINAttempts;
    std::int16_t m_AllowPINChange = 0;
    QString m_HistoryPIN;
    std::int16_t m_AllowUnblock = 0, m_RestrictUnblock = 0;
    QString m_RestrictUnblockTimes;
    std::int16_t m_AllowOffline = 0, m_RestrictOffline = 0;
    QString m_RestrictOfflineTimes;

    // Section Pins: the unblock PIN's policy.
    QString m_MaxPINUnblock, m_MinPINUnblock;
    std::int16_t m_MaxRepeatUnblock = 0;
    QString m_MaxRepeatCharUnblock;
    std::int16_t m_AllCharAllowUnblock = 0;
    std::int16_t m_AlphanumericAllowUnblock = 0, m_AlphabeticAllowUnblock = 0, m_LowercaseAllowUnblock = 0,
                 m_UppercaseAllowUnblock = 0, m_NumberAllowUnblock = 0, m_NonAlphaAllowUnblock = 0,
                 m_NonPrintAllowUnblock = 0, m_NonAsciiAllowUnblock = 0;
    QString m_AlphanumericRequireUnblock, m_AlphabeticRequireUnblock, m_LowercaseRequireUnblock,
        m_UppercaseRequireUnblock, m_NumberRequireUnblock, m_NonAlphaRequireUnblock, m_NonPrintRequireUnblock,
        m_NonAsciiRequireUnblock;
    QString m_UnblockAttempts;
    std::int16_t m_AllowPINChangeUnblock = 0;
    QString m_HistoryPINUnblock;

    // The tie to a file.
    QString m_strProfileFile;     // the selected profile's full path; "" for none
    bool m_bProfileChanged = false;
    bool m_bLoadingProfile = false; // a page is loading or resetting a profile
    bool m_bSavePromptOpen = false; // held while SaveProfile asks
};

// A flag of the record counts as set only at 1.
inline bool IsSet(std::int16_t flag) { return flag == 1; }

} // namespace vrlZeph
