// The contract of the card objects' PIN members, run on the real objects over
// simulated cards and on every double of them: wrong, blocked, unusable and
// policy-refused PINs, changes, unblocks, the last error and a lost card.
#pragma once

#include "cardobjects/RUDEdi.h"

#include <QString>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace pincontract {

// A connected card object whose user PIN is "1234" (3 tries) and unblock PIN
// "87654321" (unblockTries tries).
struct Subject {
    RUDEdi::CardPtr card;
    std::function<void()> remove; // pulls the card; none: the removal case is skipped
    int unblockTries = 5;
    bool policyWrites = true;     // false: the policy cases are skipped
    QString persoPin;             // PIN 1 (3 tries); empty: its case is skipped
};

struct Kind {
    const char* name;
    std::function<Subject()> make;
};

struct Case {
    const char* name;
    std::function<void(Subject&)> run;
};

const std::vector<Case>& Cases();

void PrintTo(const Case& c, std::ostream* os);
void PrintTo(const Kind& kind, std::ostream* os);

class PinContract : public testing::TestWithParam<std::tuple<Kind, Case>> {
protected:
    void SetUp() override;
};

inline std::string ParamName(const testing::TestParamInfo<std::tuple<Kind, Case>>& info)
{
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

} // namespace pincontract
