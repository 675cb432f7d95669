/*
 * Builds a Java Card load file from a spec: a header component and an applet component, each
 * written as tag, two-byte length and body, followed by zero bytes up to the wanted size.
 */
#include "cardsim/LoadFiles.h"

namespace cardsim {
namespace {

void AppendComponent(Bytes& file, std::uint8_t tag, const Bytes& body)
{
    file.push_back(tag);
    // The length goes high byte first, so a body of 300 bytes gets 01 2C.
    file.push_back(static_cast<std::uint8_t>(body.size() >> 8));
    file.push_back(static_cast<std::uint8_t>(body.size()));
    file.insert(file.end(), body.begin(), body.end());
}

} // namespace

Bytes MakeLoadFile(const LoadFileSpec& spec)
{
    Bytes header = {0xDE, 0xCA, 0xFF, 0xED, 0x01, 0x02, 0x00, spec.minor, spec.major,
                    static_cast<std::uint8_t>(spec.package.size())};
    header.insert(header.end(), spec.package.begin(), spec.package.end());
    Bytes file;
    AppendComponent(file, 0x01, header);
    Bytes applets = {static_cast<std::uint8_t>(spec.applets.size())};
    for (const Bytes& applet : spec.applets) {
        applets.push_back(static_cast<std::uint8_t>(applet.size()));
        applets.insert(applets.end(), applet.begin(), applet.end());
        applets.insert(applets.end(), {0x00, 0x00});
    }
    AppendComponent(file, 0x03, applets);
    // Only ever lengthens the file; a wanted size below that of the components cuts nothing off.
    if (file.size() < spec.size)
        file.resize(spec.size, 0x00);
    return file;
}

} // namespace cardsim
