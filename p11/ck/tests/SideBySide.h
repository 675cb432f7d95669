// Programs side by side on one card, each in a process of its own: an
// application logged in and signing in a loop, a PKCS#11 poller of the module,
// a second card-library connection that writes and reads the label and a
// data object back, and the certificate propagation host exporting the card's
// certificates. Every operation is first run alone, then all together
// for a bounded time; an operation that succeeds alone must never fail side
// by side, every query of the poller begun after a write was read back shows
// it, and its warm queries send nothing to the card.
#pragma once

#include "cardsim/CardModel.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sidebyside {

// One card model of the matrix.
struct Model {
    std::string name;
    std::string pin;
};

// The models of the matrix: every simulated model that is a token.
struct Case {
    Model model;
    std::function<std::unique_ptr<cardsim::CCardModel>()> make;
};
const std::vector<Case>& Cases();
// The case's name as a test name.
std::string TestName(const Case& c);

// Per operation ("sign", "write label", "token info", ...): how often it ran
// and how often it failed, with the first failure's text.
struct Tally {
    int runs = 0;
    int failures = 0;
    std::string firstFailure;
};
using Tallies = std::map<std::string, Tally>;

struct Outcome {
    Tallies alone;
    Tallies together;
    std::string lastWrittenLabel; // empty when no label was written
    std::string labelSeenAfter;   // the poller's next query after the writer stopped
    std::vector<std::string> warmApdus; // what the poller's warm queries sent
    int propagated = 0;                 // the certificates one propagation exported alone
};

// Runs the four programs on the card in the reader (every program a
// forked child): alone, then side by side for the given milliseconds.
Outcome Run(const std::string& reader, const std::filesystem::path& image, const Model& model, int milliseconds);

// One line per operation: "op runs/failures" alone and together.
std::string Report(const Outcome& outcome);

// Prints the report and checks it: nothing that succeeded alone failed side
// by side, the poller saw the last label read back, its warm queries sent nothing.
void Expect(const Outcome& outcome, const Model& model);

} // namespace sidebyside
