// The cards of the CSP plug-in's tests, as vrlPersonalise makes them, and a
// PIN prompt.
#pragma once

#include "testing/root.h"
#include "win/types.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace diagtest {

// Answers with the card's user PIN, or cancels; counts its calls.
struct Prompt {
    bool cancel = false;
    int calls = 0;

    static BOOL Answer(void* context, const char*, char* pin, DWORD* pinLength)
    {
        auto* self = static_cast<Prompt*>(context);
        ++self->calls;
        if (self->cancel || *pinLength < 4)
            return FALSE;
        std::copy_n("1234", 4, pin);
        *pinLength = 4;
        return TRUE;
    }
};

// The demo card of vrlPersonalise, made once per test program.
inline const std::string& DemoCardImage()
{
    static std::string image;
    if (!image.empty())
        return image;
    const std::filesystem::path file = videvov::testing::CurrentRoot() / "made.card";
    EXPECT_EQ(0, std::system((std::string(VRL_PERSONALISE) + " " + file.string() + " >/dev/null 2>&1").c_str()));
    std::ifstream in(file, std::ios::binary);
    image.assign(std::istreambuf_iterator<char>(in), {});
    return image;
}

#ifdef VRL_MAKE_CARD
// A card of vrlMakeCard's model in the test's root, as a person makes one: a
// Java or file-system card personalised by vrlPersonalise --onto; an ISO
// 7816-15 PKI card comes with its key and certificate.
inline std::filesystem::path WritePersonalisedCard(const std::string& model)
{
    const std::filesystem::path image = videvov::testing::CurrentRoot() / (model + ".card");
    const std::string quiet = " >/dev/null 2>&1";
    EXPECT_EQ(0, std::system((std::string(VRL_MAKE_CARD) + " " + model + " " + image.string() + quiet).c_str()));
    if (model.rfind("iso7816-15-pki", 0) != 0) {
        EXPECT_EQ(0, std::system((std::string(VRL_PERSONALISE) + " --onto " + image.string() + quiet).c_str()));
    }
    return image;
}
#endif

// A copy of the demo card in the test's root.
inline std::filesystem::path WriteDemoCard(const std::string& name = "demo.card")
{
    const std::string& made = DemoCardImage();
    const std::filesystem::path image = videvov::testing::CurrentRoot() / name;
    std::ofstream(image, std::ios::binary) << made;
    return image;
}

} // namespace diagtest
