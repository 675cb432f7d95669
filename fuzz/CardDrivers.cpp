/*
 * Runs fixed sequences of card library calls against the fuzzed reader, with the connection
 * deciding what the card answers. Drive picks one sequence and connects; the sequences wrap their
 * steps one by one in Refusable, so a refused step doesn't stop the ones after it. AddFuzzedReader
 * has to run before Drive, because connecting looks the reader up by name. Exceptions that
 * Refusable and RefusableCodec don't catch pass out to the caller.
 */
#include "CardDrivers.h"

#include "Fuzz.h"

#include "cci/Card.h"
#include "cci/Certificate.h"
#include "cci/CompressedValue.h"
#include "cci/Container.h"
#include "cci/EdgeProbe.h"
#include "cci/Handles.h"
#include "cci/KeyPair.h"
#include "cci/PrivateKey.h"
#include "cci/PublicKey.h"
#include "gsc/ProxyCard.h"
#include "iop/IOP.h"
#include "iop/KeyBlobs.h"
#include "iop/SimulatedReaders.h"
#include "iop/VisaOP.h"
#include "iso/Card.h"
#include "iso/FileControlInfo.h"
#include "win/module.h"

#include <filesystem>

namespace fuzz {
namespace {

void ReadCertificate(const cci::CCertificateHandle& certificate)
{
    // Not every certificate object need have a compressed value; the cast gives null for the
    // others, and only their attributes are read.
    if (auto* value = dynamic_cast<cci::CCompressedValue*>(certificate.get()))
        RefusableCodec([&] { value->Value(); });
    RefusableCodec([&] { certificate->ID(); });
    RefusableCodec([&] { certificate->Label(); });
    RefusableCodec([&] { certificate->Subject(); });
    RefusableCodec([&] { certificate->Issuer(); });
    RefusableCodec([&] { certificate->SerialNumber(); });
}

void ReadKeyPair(const cci::CKeyPairHandle& pair)
{
    Refusable([&] {
        // A pair may lack a certificate or public key: an empty handle skips the read, and a
        // refusal here doesn't keep the private key from being tried.
        if (cci::CCertificateHandle certificate = pair->Certificate())
            ReadCertificate(certificate);
    });
    Refusable([&] {
        if (cci::CPublicKeyHandle key = pair->PublicKey())
            key->KeyValue();
    });
    Refusable([&] { pair->PrivateKey(); });
}

void ConnectEveryFormat()
{
    cci::CCardHandle card(cci::Connect(kFuzzedReader));
    ReadObjects(*card);
}

void IsoCommands(iop::CSmartCard& smartCard)
{
    iso::CCard card(&smartCard);
    iso::CFileControlInfo fci;
    Refusable([&] { card.SelectFile({}, {0x3F, 0x11, 0x00, 0x15}, &fci); });
    Refusable([&] { card.ReadBinary(0, 300); });
    Refusable([&] { card.ReadBinaryBySfi(1, 0, 256); });
    Refusable([&] { card.GetChallenge(0, 8); });
    Refusable([&] { card.GetDataWithLe(false, 0x00, 0x66, 0); });
    Refusable([&] { card.SelectDirectory({0xA0, 0x00, 0x00, 0x01, 0x16, 0x46, 0x53}, {}, &fci); });
}

void RoleCommands(iop::CSmartCard& card)
{
    iop::CFileInfo info;
    Refusable([&] { card.SelectFile("/3F00/3F11/0015", &info); });
    // Shared by the next two commands, which both ask for 300 bytes; raising either count means
    // raising this size too.
    scu::Blob buffer(300, 0);
    Refusable([&] { card.ReadBinary(0, 300, buffer.data()); });
    Refusable([&] { card.GetChallenge(300, buffer.data()); });
    Refusable([&] {
        DWORD length = 0;
        // The first call, with no buffer, asks for the length; the second fills a buffer of that
        // size.
        card.GetSerialNumber(nullptr, length);
        scu::Blob serial(length, 0);
        card.GetSerialNumber(serial.data(), length);
    });
    Refusable([&] {
        iop::CRsaPublicKeyBlob key;
        card.ReadPublicKey(0, key);
    });
    const BYTE aid[] = {0xA0, 0x00, 0x00, 0x01, 0x16, 0x46, 0x53};
    Refusable([&] { card.VisaOP().SelectAIDEx(aid, sizeof aid); });
}

} // namespace

void ReadObjects(cci::CCard& card)
{
    std::vector<cci::CContainerHandle> containers;
    // A refused listing leaves the vector empty, so the loop below does nothing and the
    // certificates are still tried.
    Refusable([&] { containers = card.ContainerList(); });
    for (const cci::CContainerHandle& container : containers)
        for (int index = 0; index < 2; ++index)
            Refusable([&] {
                if (container->HasKeyPair(index))
                    ReadKeyPair(container->KeyPair(index));
            });
    std::vector<cci::CCertificateHandle> certificates;
    Refusable([&] { certificates = card.Certificates(1); });
    for (const cci::CCertificateHandle& certificate : certificates)
        ReadCertificate(certificate);
}

void AddFuzzedReader()
{
    iop::CSimulatedReaders::Add(kFuzzedReader, "fuzzed.image");
    const std::filesystem::path proxy = win::LibraryFile(gsc::kProxyLibrary);
    std::filesystem::create_directories(proxy.parent_path());
    // create_symlink throws when the path exists, so a link left by an earlier run under the same
    // root goes first; removing a path that isn't there is no error.
    std::filesystem::remove(proxy);
    std::filesystem::create_symlink(VRL_GSC_PROXY, proxy);
}

void Drive(int driver)
{
    // The outer guard covers the connecting itself, which the inner guards don't reach.
    Refusable([&] {
        if (driver == 0) {
            ConnectEveryFormat();
            return;
        }
        std::unique_ptr<iop::CSmartCard> card = iop::CIOP::Connect(kFuzzedReader, false);
        if (driver == 1)
            cci::ProbeEdgeType(*card);
        else if (driver == 2)
            IsoCommands(*card);
        else
            RoleCommands(*card);
    });
}

} // namespace fuzz
