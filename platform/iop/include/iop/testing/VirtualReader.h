// Test support: the machine-wide claim on vsmartcard-vpcd's first virtual
// reader. pcscd and its virtual readers are one per machine; test runs of
// several checkouts take turns through this lock (a file lock in /tmp).
#pragma once

namespace iop::testing {

constexpr const char* kVirtualReader = "Virtual PCD 00 00";
constexpr const char* kVirtualReaderLock = "/tmp/videvov-vpcd.lock";

class CVirtualReaderLock {
public:
    CVirtualReaderLock();  // blocks until the reader is this process's
    ~CVirtualReaderLock();
    CVirtualReaderLock(const CVirtualReaderLock&) = delete;
    CVirtualReaderLock& operator=(const CVirtualReaderLock&) = delete;

private:
    int m_fd;
};

} // namespace iop::testing
