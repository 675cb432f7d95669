// The Reg* calls. Each A and W pair shares one template over its character
// type; library errors arrive as scu::OsException and leave as Win32 codes.
#include "win/registry.h"
#include "win/registrywrite.h"

#include "Handles.h"
#include "ValueData.h"

#include "scu/OsException.h"
#include "win/errors.h"
#include "win/text.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

namespace {

using namespace videvov::registry;

[[noreturn]] void Fail(DWORD code) { throw scu::OsException(code); }

// Runs the body of a call and returns its code. A Fail at any depth below, also inside a
// Store::Update callback, unwinds to here; in a callback it leaves Update before anything is
// written, and the lock goes with the unwinding.
template <class F> LONG Guard(F&& call)
{
    try {
        return call();
    } catch (const scu::OsException& e) {
        return static_cast<LONG>(e.Cause());
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

// A null name counts as the empty one: in OpenKeyEx that means the parent key itself, in the value
// calls the value whose name is empty.
std::string NameIn(const char* name) { return name ? name : ""; }
std::string NameIn(const WCHAR* name) { return name ? win::ToNarrow(name) : ""; }

// The stored name in the caller's character type, so lengths taken from the result count chars for
// the A calls and UTF-16 units for the W calls.
template <class CharT> std::basic_string<CharT> NameOut(const std::string& name);
template <> std::string NameOut<char>(const std::string& name) { return name; }
template <> std::u16string NameOut<WCHAR>(const std::string& name) { return win::ToWide(name); }

// `base` extended by a subkey path: names between backslashes, one trailing
// backslash allowed.
Path Joined(Path base, std::string_view subkey)
{
    if (subkey.ends_with('\\'))
        subkey.remove_suffix(1);
    // Also reached by a lone backslash, which names the base itself.
    if (subkey.empty())
        return base;
    // For `a\b\` the last backslash is gone by now: the first round takes a (0 to 1), the second b
    // (from 2, end is npos) and the loop stops. `\a` and `a\\b` hold an empty name and fail.
    for (std::size_t start = 0, end = 0; end != subkey.npos; start = end + 1) {
        end = subkey.find('\\', start);
        auto name = subkey.substr(start, end - start);
        if (name.empty())
            Fail(ERROR_BAD_PATHNAME);
        base.emplace_back(name);
    }
    return base;
}

// The stored key a handle stands for, or null for a predefined key not stored yet.
template <class K> K* Locate(K& tree, const OpenKey& key)
{
    // An OpenKey holds a path, not a node, so each call looks the key up again in the tree it
    // works on. A key deleted since its handle was opened is noticed here.
    K* found = tree.Find(key.path);
    if (!found && !key.predefined)
        Fail(ERROR_KEY_DELETED);
    return found;
}

// For reads: a predefined key not stored yet reads as a key without subkeys or values. The result
// may point into `tree`, so the caller must keep the tree alive while using it.
const Key& Located(const Key& tree, const OpenKey& key)
{
    static const Key kEmpty;
    const Key* found = Locate(tree, key);
    return found ? *found : kEmpty;
}

// For changes: a predefined key is created when missing, so the first value set directly under
// HKEY_CLASSES_ROOT also makes SOFTWARE and Classes. Any other key must still be there; creating
// it would bring a deleted key back.
Key& LocatedForWrite(Key& tree, const OpenKey& key)
{
    bool created = false;
    return key.predefined ? tree.Create(key.path, created) : *Locate(tree, key);
}

bool Exists(const Key& tree, const OpenKey& base, const Path& path)
{
    // Called for its failure alone: a deleted base gives ERROR_KEY_DELETED instead of looking like
    // a missing subkey.
    Located(tree, base);
    return tree.Find(path) || (base.predefined && path == base.path);
}

void Require(const OpenKey& key, REGSAM right)
{
    // One shared bit is enough, so pass a single right, not a combination.
    if (!(key.access & right))
        Fail(ERROR_ACCESS_DENIED);
}

// Asks both the handle and the user. Predefined handles carry KEY_ALL_ACCESS whoever the user is,
// so the handle's rights alone would not keep a user other than uid 0 from changing the machine
// store.
void RequireWrite(const OpenKey& key, REGSAM right)
{
    Require(key, right);
    if (!MayWrite(key.hive))
        Fail(ERROR_ACCESS_DENIED);
}

// Refuses write rights when the handle is opened, not at the first change; read rights pass for
// every user.
void RequireGrantable(Hive hive, REGSAM access)
{
    if ((access & kWriteRights) && !MayWrite(hive))
        Fail(ERROR_ACCESS_DENIED);
}

HKEY Opened(const OpenKey& base, Path path, REGSAM access)
{
    // Opening HKEY_CLASSES_ROOT with an empty subkey gives a key that still counts as present
    // before it is stored. The same path reached as SOFTWARE\Classes from HKEY_LOCAL_MACHINE does
    // not, as the base path differs.
    bool predefined = base.predefined && path == base.path;
    return Register({base.hive, std::move(path), access, predefined});
}

// For the optional results of a call: a null pointer means the caller does not want that one.
template <class T> void Put(T* out, std::size_t value)
{
    if (out)
        *out = static_cast<T>(value);
}

template <class CharT> void ClearClass(CharT* name, LPDWORD length)
{
    // Must come before the Put below, which overwrites the room this check reads.
    if (name && length && *length)
        name[0] = CharT{};
    Put(length, 0);
}

void ClearTime(PFILETIME time)
{
    if (time)
        *time = FILETIME{};
}

LONG CopyData(const Bytes& bytes, LPBYTE data, LPDWORD size)
{
    // The callers reject data without a size, so here nothing was asked for but perhaps the type.
    if (!size)
        return ERROR_SUCCESS;
    // Saved before *size is replaced by the full size. With 10 bytes and room for 4, the caller
    // gets size 10, ERROR_MORE_DATA and an untouched buffer; with null data, size 10 and success.
    DWORD room = *size;
    *size = static_cast<DWORD>(bytes.size());
    if (!data)
        return ERROR_SUCCESS;
    if (bytes.size() > room)
        return ERROR_MORE_DATA;
    std::copy(bytes.begin(), bytes.end(), data);
    return ERROR_SUCCESS;
}

// *length counts the terminator on the way in but not on the way out: "abc" needs 4 and returns 3.
// Unlike CopyData, a buffer that is too small leaves *length as it was, so the caller does not
// learn the size needed.
template <class CharT> LONG CopyName(const std::string& name, CharT* buffer, LPDWORD length)
{
    auto text = NameOut<CharT>(name);
    if (text.size() + 1 > *length)
        return ERROR_MORE_DATA;
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = CharT{};
    *length = static_cast<DWORD>(text.size());
    return ERROR_SUCCESS;
}

template <class CharT> LONG OpenKeyEx(HKEY parent, const CharT* subkey, REGSAM access, PHKEY result)
{
    return Guard([&]() -> LONG {
        if (!result)
            Fail(ERROR_INVALID_PARAMETER);
        *result = nullptr;
        OpenKey base = Resolve(parent);
        Path path = Joined(base.path, NameIn(subkey));
        // Checked before the rights, so a missing key answers ERROR_FILE_NOT_FOUND even to a user
        // who could not have opened it for writing.
        if (!Exists(*Store(base.hive).Load(), base, path))
            Fail(ERROR_FILE_NOT_FOUND);
        RequireGrantable(base.hive, access);
        *result = Opened(base, std::move(path), access);
        return ERROR_SUCCESS;
    });
}

template <class CharT>
LONG CreateKeyEx(HKEY parent, const CharT* subkey, REGSAM access, PHKEY result, LPDWORD disposition)
{
    return Guard([&]() -> LONG {
        if (!result || !subkey)
            Fail(ERROR_INVALID_PARAMETER);
        *result = nullptr;
        OpenKey base = Resolve(parent);
        Path path = Joined(base.path, NameIn(subkey));
        // Before the key is created, so that a refused handle leaves no new key behind.
        RequireGrantable(base.hive, access);
        Store store(base.hive);
        bool created = false;
        // This look takes no writers' lock, so opening a key that exists neither waits for a
        // writer nor needs KEY_CREATE_SUB_KEY.
        if (!Exists(*store.Load(), base, path)) {
            RequireWrite(base, KEY_CREATE_SUB_KEY);
            store.Update([&](Key& tree) {
                // The tree here was read under the lock and may be newer than the one looked at
                // above. The call makes sure the base is still there, or creates it when
                // predefined; its result is not needed.
                LocatedForWrite(tree, base);
                tree.Create(path, created);
                // False when another writer made the key in the meantime: nothing is written then,
                // and the caller is told REG_OPENED_EXISTING_KEY.
                return created;
            });
        }
        Put(disposition, created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY);
        *result = Opened(base, std::move(path), access);
        return ERROR_SUCCESS;
    });
}

template <class CharT>
LONG QueryValueEx(HKEY handle, const CharT* name, LPDWORD type, LPBYTE data, LPDWORD size)
{
    return Guard([&]() -> LONG {
        OpenKey key = Resolve(handle);
        Require(key, KEY_QUERY_VALUE);
        if (data && !size)
            Fail(ERROR_INVALID_PARAMETER);
        // Holds the tree while `value` points into it; a temporary would be gone after the next
        // statement.
        auto tree = Store(key.hive).Load();
        const Value* value = Located(*tree, key).FindValue(NameIn(name));
        if (!value)
            Fail(ERROR_FILE_NOT_FOUND);
        // Set before the data is copied, so the caller has the type even when the answer is
        // ERROR_MORE_DATA.
        Put(type, value->type);
        return CopyData(DataOut<CharT>(*value), data, size);
    });
}

template <class CharT>
LONG SetValueEx(HKEY handle, const CharT* name, DWORD type, const BYTE* data, DWORD size)
{
    return Guard([&]() -> LONG {
        OpenKey key = Resolve(handle);
        RequireWrite(key, KEY_SET_VALUE);
        if (!data && size)
            Fail(ERROR_INVALID_PARAMETER);
        // Converted before Update, so a failing conversion never takes the writers' lock.
        Value value{NameIn(name), type, DataIn<CharT>(type, data, size)};
        Store(key.hive).Update([&](Key& tree) {
            LocatedForWrite(tree, key).SetValue(value);
            return true;
        });
        return ERROR_SUCCESS;
    });
}

template <class CharT> LONG DeleteKey(HKEY handle, const CharT* subkey)
{
    return Guard([&]() -> LONG {
        if (!subkey)
            Fail(ERROR_INVALID_PARAMETER);
        OpenKey base = Resolve(handle);
        // Only the user's right to change the hive counts here; the rights the handle was opened
        // with are not asked.
        if (!MayWrite(base.hive))
            Fail(ERROR_ACCESS_DENIED);
        Path path = Joined(base.path, NameIn(subkey));
        // The root of a hive has no parent to be removed from, and the code below needs at least
        // one name in the path. An empty subkey on any other handle names that handle's own key.
        if (path.empty())
            Fail(ERROR_ACCESS_DENIED);
        Store(base.hive).Update([&](Key& tree) {
            // As in Exists, called only to report a deleted base as ERROR_KEY_DELETED.
            Locate(tree, base);
            // For a path of a, b and c this finds a\b, and c is then looked up in it.
            Key* parent = tree.Find(Path(path.begin(), path.end() - 1));
            const Key* target = parent ? parent->FindSubkey(path.back()) : nullptr;
            if (!target)
                Fail(ERROR_FILE_NOT_FOUND);
            // Only a key without subkeys can go; its values do not stand in the way. Callers
            // delete a tree from the leaves up.
            if (!target->Subkeys().empty())
                Fail(ERROR_ACCESS_DENIED);
            return parent->RemoveSubkey(path.back());
        });
        return ERROR_SUCCESS;
    });
}

template <class CharT> LONG DeleteValue(HKEY handle, const CharT* name)
{
    return Guard([&]() -> LONG {
        OpenKey key = Resolve(handle);
        RequireWrite(key, KEY_SET_VALUE);
        Store(key.hive).Update([&](Key& tree) {
            // Locate rather than LocatedForWrite: a predefined key not stored yet has no value to
            // delete and must not be created for that.
            Key* found = Locate(tree, key);
            if (!found || !found->RemoveValue(NameIn(name)))
                Fail(ERROR_FILE_NOT_FOUND);
            return true;
        });
        return ERROR_SUCCESS;
    });
}

template <class CharT>
LONG EnumKeyEx(HKEY handle, DWORD index, CharT* name, LPDWORD length, CharT* className,
               LPDWORD classLength, PFILETIME lastWrite)
{
    return Guard([&]() -> LONG {
        OpenKey key = Resolve(handle);
        Require(key, KEY_ENUMERATE_SUB_KEYS);
        if (!name || !length)
            Fail(ERROR_INVALID_PARAMETER);
        // Every call loads the store again, so `index` counts in the tree of this moment; a change
        // between two calls can shift the entries under a caller's loop.
        auto tree = Store(key.hive).Load();
        const auto& subkeys = Located(*tree, key).Subkeys();
        // Returned, not thrown: this is the normal end of an enumeration.
        if (index >= subkeys.size())
            return ERROR_NO_MORE_ITEMS;
        LONG rc = CopyName(subkeys[index].Name(), name, length);
        ClearClass(className, classLength);
        ClearTime(lastWrite);
        return rc;
    });
}

template <class CharT>
LONG EnumValue(HKEY handle, DWORD index, CharT* name, LPDWORD length, LPDWORD type, LPBYTE data,
               LPDWORD size)
{
    return Guard([&]() -> LONG {
        OpenKey key = Resolve(handle);
        Require(key, KEY_QUERY_VALUE);
        if (!name || !length || (data && !size))
            Fail(ERROR_INVALID_PARAMETER);
        auto tree = Store(key.hive).Load();
        const auto& values = Located(*tree, key).Values();
        if (index >= values.size())
            return ERROR_NO_MORE_ITEMS;
        const Value& value = values[index];
        // A name that does not fit does not end the call: type and data are still delivered, and
        // the name's code wins over the data's at the end.
        LONG nameRc = CopyName(value.name, name, length);
        Put(type, value.type);
        LONG dataRc = CopyData(DataOut<CharT>(value), data, size);
        return nameRc != ERROR_SUCCESS ? nameRc : dataRc;
    });
}

template <class CharT>
LONG QueryInfoKey(HKEY handle, CharT* className, LPDWORD classLength, LPDWORD subkeys,
                  LPDWORD maxSubkeyLength, LPDWORD maxClassLength, LPDWORD values,
                  LPDWORD maxValueNameLength, LPDWORD maxValueLength,
                  LPDWORD securityDescriptorLength, PFILETIME lastWrite)
{
    return Guard([&]() -> LONG {
        OpenKey key = Resolve(handle);
        Require(key, KEY_QUERY_VALUE);
        auto tree = Store(key.hive).Load();
        const Key& found = Located(*tree, key);
        std::size_t longestSubkey = 0, longestName = 0, longestData = 0;
        // Name lengths leave out the terminator, while CopyName wants room for it: with a longest
        // name of 5, a buffer of 6 characters serves every subkey.
        for (const auto& subkey : found.Subkeys())
            longestSubkey = std::max(longestSubkey, NameOut<CharT>(subkey.Name()).size());
        for (const auto& value : found.Values()) {
            longestName = std::max(longestName, NameOut<CharT>(value.name).size());
            // Measured after conversion for the caller's character type, as QueryValueEx and
            // EnumValue deliver the data.
            longestData = std::max(longestData, DataOut<CharT>(value).size());
        }
        ClearClass(className, classLength);
        Put(subkeys, found.Subkeys().size());
        Put(maxSubkeyLength, longestSubkey);
        Put(maxClassLength, 0);
        Put(values, found.Values().size());
        Put(maxValueNameLength, longestName);
        Put(maxValueLength, longestData);
        Put(securityDescriptorLength, 0);
        ClearTime(lastWrite);
        return ERROR_SUCCESS;
    });
}

} // namespace

LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult)
{
    return OpenKeyEx(hKey, lpSubKey, samDesired, phkResult);
}

LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult)
{
    return OpenKeyEx(hKey, lpSubKey, samDesired, phkResult);
}

// The class, options and security attributes are unnamed because they are ignored.
LONG RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPCSTR, DWORD, REGSAM samDesired,
                     const void*, PHKEY phkResult, LPDWORD lpdwDisposition)
{
    return CreateKeyEx(hKey, lpSubKey, samDesired, phkResult, lpdwDisposition);
}

LONG RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPCWSTR, DWORD, REGSAM samDesired,
                     const void*, PHKEY phkResult, LPDWORD lpdwDisposition)
{
    return CreateKeyEx(hKey, lpSubKey, samDesired, phkResult, lpdwDisposition);
}

LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData,
                      LPDWORD lpcbData)
{
    return QueryValueEx(hKey, lpValueName, lpType, lpData, lpcbData);
}

LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData,
                      LPDWORD lpcbData)
{
    return QueryValueEx(hKey, lpValueName, lpType, lpData, lpcbData);
}

LONG RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
                    DWORD cbData)
{
    return SetValueEx(hKey, lpValueName, dwType, lpData, cbData);
}

LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
                    DWORD cbData)
{
    return SetValueEx(hKey, lpValueName, dwType, lpData, cbData);
}

LONG RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) { return DeleteKey(hKey, lpSubKey); }

LONG RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) { return DeleteKey(hKey, lpSubKey); }

LONG RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) { return DeleteValue(hKey, lpValueName); }

LONG RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) { return DeleteValue(hKey, lpValueName); }

LONG RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD,
                   LPSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime)
{
    return EnumKeyEx(hKey, dwIndex, lpName, lpcchName, lpClass, lpcchClass, lpftLastWriteTime);
}

LONG RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD,
                   LPWSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime)
{
    return EnumKeyEx(hKey, dwIndex, lpName, lpcchName, lpClass, lpcchClass, lpftLastWriteTime);
}

LONG RegEnumKeyA(HKEY hKey, DWORD dwIndex, LPSTR lpName, DWORD cchName)
{
    // cchName is a by-value copy, so the length written back is lost and the caller relies on the
    // terminator. The type is spelled out because CharT cannot be deduced from the nullptr class
    // name.
    return EnumKeyEx<char>(hKey, dwIndex, lpName, &cchName, nullptr, nullptr, nullptr);
}

LONG RegEnumKeyW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, DWORD cchName)
{
    return EnumKeyEx<WCHAR>(hKey, dwIndex, lpName, &cchName, nullptr, nullptr, nullptr);
}

LONG RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD,
                   LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
    return EnumValue(hKey, dwIndex, lpValueName, lpcchValueName, lpType, lpData, lpcbData);
}

LONG RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD,
                   LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
    return EnumValue(hKey, dwIndex, lpValueName, lpcchValueName, lpType, lpData, lpcbData);
}

// Whatever the parameter names suggest, the longest subkey and value names are counted in
// characters; lpcbMaxValueLen is in bytes.
LONG RegQueryInfoKeyA(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD, LPDWORD lpcSubKeys,
                      LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                      LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                      LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime)
{
    return QueryInfoKey(hKey, lpClass, lpcchClass, lpcSubKeys, lpcbMaxSubKeyLen, lpcbMaxClassLen,
                        lpcValues, lpcbMaxValueNameLen, lpcbMaxValueLen, lpcbSecurityDescriptor,
                        lpftLastWriteTime);
}

LONG RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD, LPDWORD lpcSubKeys,
                      LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                      LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                      LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime)
{
    return QueryInfoKey(hKey, lpClass, lpcchClass, lpcSubKeys, lpcbMaxSubKeyLen, lpcbMaxClassLen,
                        lpcValues, lpcbMaxValueNameLen, lpcbMaxValueLen, lpcbSecurityDescriptor,
                        lpftLastWriteTime);
}

win::RegistryWriteScope::RegistryWriteScope(HKEY key)
{
    // The code is dropped: with an invalid handle m_store stays empty, and the calls made inside
    // the scope each write on their own.
    Guard([&]() -> LONG {
        auto store = std::make_unique<Store>(Resolve(key).hive);
        // False when this thread already keeps a batch for the same file. Without a store of its
        // own, the inner scope cannot end the outer one's batch.
        if (store->BeginBatch())
            m_store = std::move(store);
        return ERROR_SUCCESS;
    });
}

// The result of the write is lost here; a caller who must know whether it succeeded calls End
// itself.
win::RegistryWriteScope::~RegistryWriteScope() { End(); }

LONG win::RegistryWriteScope::End()
{
    if (!m_store)
        return ERROR_SUCCESS;
    // Emptied before the write, so a second End, the destructor's included, does nothing and
    // answers ERROR_SUCCESS even after a failed first one.
    const auto store = std::move(m_store);
    return Guard([&]() -> LONG {
        // Batches are kept per thread, so End must run on the thread that made the scope to find
        // this one.
        store->EndBatch();
        return ERROR_SUCCESS;
    });
}

// Closing a predefined key succeeds without effect; a handle not in the table, such as one already
// closed, gives ERROR_INVALID_HANDLE.
LONG RegCloseKey(HKEY hKey)
{
    return Guard([&]() -> LONG {
        Release(hKey);
        return ERROR_SUCCESS;
    });
}
