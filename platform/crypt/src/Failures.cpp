// The failure requests of crypt/testing.h, one "<function> <code> <skip>
// [<module>]" line each in <root>/crypt/failures.
#include "crypt/testing.h"

#include "Handles.h"

#include "win/root.h"

#include <dlfcn.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace cryptapi {
namespace {

namespace fs = std::filesystem;

fs::path FailuresFile() { return videvov::RootDir() / "crypt" / "failures"; }

// In the file the code is hexadecimal and the skip count decimal; reader and writer must agree on
// that.
struct Request {
    std::string function;
    unsigned long code = 0;
    unsigned long skip = 0;
    std::string module; // empty: every copy of the library
};

// The file name of the module that holds this copy of the library.
const std::string& ThisModule()
{
    // Asks the loader which file holds this very function, once per copy of the library. If that
    // fails the name stays empty, and requests limited to a module never match here.
    static const std::string name = [] {
        Dl_info info{};
        if (dladdr(reinterpret_cast<void*>(&ThisModule), &info) && info.dli_fname)
            return fs::path(info.dli_fname).filename().string();
        return std::string();
    }();
    return name;
}

bool Serves(const Request& request, const char* function)
{
    return request.function == function &&
           (request.module.empty() || ThisModule().find(request.module) != std::string::npos);
}

// Held over the whole read, change and write of the file, so that two threads in this copy cannot
// both serve one request.
std::mutex& FileMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::vector<Request> ReadRequests(const fs::path& file)
{
    std::vector<Request> requests;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        Request request;
        // A line lacking any of the first three fields is dropped, and so disappears at the next
        // rewrite. A missing module leaves the field empty, which matches every copy.
        if (fields >> request.function >> std::hex >> request.code >> std::dec >> request.skip) {
            fields >> request.module;
            requests.push_back(request);
        }
    }
    return requests;
}

void WriteRequests(const fs::path& file, const std::vector<Request>& requests)
{
    std::error_code error;
    // An empty list removes the file, which lets InjectedFailure return early on its existence
    // check.
    if (requests.empty()) {
        fs::remove(file, error);
        return;
    }
    fs::create_directories(file.parent_path(), error);
    std::ofstream out(file, std::ios::trunc);
    // A skip of 2 with code 0x80090016 is written as "80090016 2" after the function name.
    for (const Request& request : requests)
        out << request.function << ' ' << std::hex << request.code << ' ' << std::dec << request.skip << ' '
            << request.module << '\n';
}

} // namespace

// Returns the code the named call must fail with, or 0 to let it go ahead.
DWORD InjectedFailure(const char* function)
{
    const fs::path file = FailuresFile();
    std::error_code error;
    if (!fs::exists(file, error))
        return 0;
    std::lock_guard<std::mutex> lock(FileMutex());
    std::vector<Request> requests = ReadRequests(file);
    for (auto it = requests.begin(); it != requests.end(); ++it) {
        if (!Serves(*it, function))
            continue;
        // With a skip of 2, the first call stores 1, the second stores 0 and the third gets the
        // code. Returning here leaves later requests for the function untouched until this one is
        // served.
        if (it->skip > 0) {
            --it->skip;
            WriteRequests(file, requests);
            return 0;
        }
        // Copied first, because erasing the request invalidates the iterator.
        const DWORD code = static_cast<DWORD>(it->code);
        requests.erase(it);
        WriteRequests(file, requests);
        return code;
    }
    return 0;
}

} // namespace cryptapi

namespace cryptapi::testing {

void FailCall(const std::string& function, DWORD code, unsigned skip, const std::string& module)
{
    const fs::path file = FailuresFile();
    std::lock_guard<std::mutex> lock(FileMutex());
    std::vector<Request> requests = ReadRequests(file);
    // Added at the end, since requests are searched from the front and served in order.
    requests.push_back({function, code, skip, module});
    WriteRequests(file, requests);
}

void ClearFailures()
{
    std::lock_guard<std::mutex> lock(FileMutex());
    WriteRequests(FailuresFile(), {});
}

} // namespace cryptapi::testing
