// The enabler's texts, from the resource library.
#pragma once

#include <string>

namespace entrust {

// Text() hands these numbers to the resource lookup unchanged, so a value may change only together
// with the resource's numbering. The sequence has gaps at 20002, 20006 and 20022, so new names
// need their value written out.
enum TextId : unsigned int {
    kQuestionCaption = 20001,
    kNoticeCaption = 20003,
    kFileCaption = 20004,
    kBrowse = 20005,
    kNoWindowsDirectory = 20007,
    kKeyStart = 20008,
    kKeyEnd = 20009,
    kSectionHeader = 20010,
    kCannotOpen = 20011,
    kNoTemporaryDirectory = 20012,
    kCannotReplace = 20013,
    kPastEnd = 20014,
    kLineTooLong = 20015,
    kContinuation = 20016,
    kFirstPrompt = 20017,
    kBrowseFilter = 20018,
    kRetryQuestion = 20019,
    kLaterPrompt = 20020,
    kKeyMiddle = 20021,
    kKeyNt = 20023,
    kUnsupportedSystem = 20024,
    kOtherModuleQuestion = 20025,
};

std::string Text(unsigned int id);

} // namespace entrust
