/*
 * Runs the service calls against real records in the test root. SetUp creates one service and
 * opens it with generic rights, and the tests then change, query and reopen it. Creating an
 * existing name fails, so each test depends on a root folder that doesn't hold the service yet.
 * The fixture asks for write access and therefore needs to run as root.
 */
#include "win/errors.h"
#include "win/lasterror.h"
#include "win/services.h"

#include "testing/root.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Includes GENERIC_WRITE, which Allowed grants only to root, and lacks the specific service
// rights, so the generic half of each rights check is exercised.
constexpr DWORD kFull = GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE;

class ServicesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_manager = OpenSCManagerA(nullptr, nullptr, kFull);
        ASSERT_NE(m_manager, nullptr);
        SC_HANDLE created = CreateServiceA(m_manager, "CertPropSvc", "Certificate Propagation", SERVICE_ALL_ACCESS,
                                           SERVICE_WIN32_SHARE_PROCESS, SERVICE_DEMAND_START,
                                           SERVICE_ERROR_NORMAL, "svchost.exe -k netsvcs", nullptr, nullptr,
                                           nullptr, nullptr, nullptr);
        ASSERT_NE(created, nullptr);
        // The creator's handle is given up so that the tests work through one from OpenServiceA,
        // which must find the stored record.
        CloseServiceHandle(created);
        m_service = OpenServiceA(m_manager, "CertPropSvc", kFull);
        ASSERT_NE(m_service, nullptr);
    }
    void TearDown() override
    {
        // Runs even after a failed SetUp; a handle that was never opened is then still null, which
        // CloseServiceHandle turns down without harm.
        CloseServiceHandle(m_service);
        CloseServiceHandle(m_manager);
    }

    // Goes through both steps of the query, size first and then data. The binary path is compared
    // on each call, which also shows that later changes leave it alone.
    DWORD StartType()
    {
        DWORD needed = 0;
        EXPECT_FALSE(QueryServiceConfigA(m_service, nullptr, 0, &needed));
        EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
        // Holds the structure and its strings, so config may be read only while this buffer
        // exists.
        std::vector<unsigned char> buffer(needed);
        auto* config = reinterpret_cast<LPQUERY_SERVICE_CONFIGA>(buffer.data());
        EXPECT_TRUE(QueryServiceConfigA(m_service, config, needed, &needed));
        EXPECT_STREQ(config->lpBinaryPathName, "svchost.exe -k netsvcs");
        return config->dwStartType;
    }

    DWORD State()
    {
        SERVICE_STATUS status{};
        EXPECT_TRUE(QueryServiceStatus(m_service, &status));
        return status.dwCurrentState;
    }

    SC_HANDLE m_manager = nullptr;
    SC_HANDLE m_service = nullptr;
};

TEST_F(ServicesTest, ConfigurationAndStateChangeAndPersist)
{
    EXPECT_EQ(StartType(), SERVICE_DEMAND_START);
    EXPECT_EQ(State(), SERVICE_STOPPED);

    // Changes the start type alone; the null path and SERVICE_NO_CHANGE must keep the rest.
    ASSERT_TRUE(ChangeServiceConfigA(m_service, SERVICE_NO_CHANGE, SERVICE_AUTO_START, SERVICE_NO_CHANGE, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(StartType(), SERVICE_AUTO_START);
    ASSERT_TRUE(StartServiceA(m_service, 0, nullptr));
    EXPECT_EQ(State(), SERVICE_RUNNING);
    EXPECT_FALSE(StartServiceA(m_service, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);

    SERVICE_STATUS status{};
    // Walks from running to paused, back to running and then to stopped, so the second stop below
    // meets a service that is no longer active.
    ASSERT_TRUE(ControlService(m_service, SERVICE_CONTROL_PAUSE, &status));
    EXPECT_EQ(status.dwCurrentState, SERVICE_PAUSED);
    ASSERT_TRUE(ControlService(m_service, SERVICE_CONTROL_CONTINUE, &status));
    ASSERT_TRUE(ControlService(m_service, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(State(), SERVICE_STOPPED);
    EXPECT_FALSE(ControlService(m_service, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);

    // The service is stopped at this point, so the refused start can come only from the disabled
    // start type.
    ASSERT_TRUE(ChangeServiceConfigA(m_service, SERVICE_NO_CHANGE, SERVICE_DISABLED, SERVICE_NO_CHANGE, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(StartServiceA(m_service, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DISABLED);
}

TEST_F(ServicesTest, MissingServicesAndExistingNames)
{
    EXPECT_EQ(OpenServiceA(m_manager, "NoSuchService", GENERIC_READ), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
    // The slash makes the name invalid, so the error differs from that of a service that doesn't
    // exist.
    EXPECT_EQ(OpenServiceA(m_manager, "../escape", GENERIC_READ), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
    // The other settings differ from the stored ones; the name alone decides that the service
    // exists.
    EXPECT_EQ(CreateServiceA(m_manager, "CertPropSvc", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                             SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, "x", nullptr, nullptr, nullptr, nullptr,
                             nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_EXISTS);
}

TEST_F(ServicesTest, OnlyRootOpensForWriting)
{
    VIDEVOV_SKIP_UNLESS_ROOT_OPEN_TO_OTHERS();
    std::filesystem::permissions(videvov::testing::CurrentRoot(), std::filesystem::perms::all);
    // Giving up root can't be undone, so it happens in a child process and the test process keeps
    // its rights.
    pid_t child = fork();
    if (child == 0) {
        if (setuid(65534) != 0)
            _exit(2);
        SC_HANDLE reader = OpenSCManagerA(nullptr, nullptr, GENERIC_READ);
        SC_HANDLE writer = OpenSCManagerA(nullptr, nullptr, kFull);
        SC_HANDLE service = reader ? OpenServiceA(reader, "CertPropSvc", kFull) : nullptr;
        // _exit ends the child without running the test framework's cleanup a second time. The
        // last failing call is OpenServiceA, so the error checked is its own. Exit code 0 means
        // the expected outcome, 1 a wrong one and 2 that the user couldn't be changed.
        _exit(reader && !writer && !service && GetLastError() == ERROR_ACCESS_DENIED ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // Checked apart from the code, since a child killed by a signal has no exit code to compare.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
