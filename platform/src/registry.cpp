/*
 * Keeps keys with named values in a text file of bracketed headings and "name = value" lines, and
 * lays out class and type library entries in it. An object holds a copy in memory, loaded by its
 * constructor, and lookups read that copy. To change the file, update takes a lock, loads it
 * afresh, runs a callback and saves the result. The static write and remove functions are meant
 * for such a callback, as they alter the copy and do not save it.
 */
#include "platform/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tarn::platform {
namespace {

std::string trim(std::string s) {
    const char* ws = " \t\r\n";
    auto b = s.find_first_not_of(ws);
    // Text of nothing but blanks ends here, so the second search below has something to find.
    if (b == std::string::npos)
        return {};
    auto e = s.find_last_not_of(ws);
    // Both positions are inclusive, hence the + 1: for " a b " they are 1 and 3, giving three
    // characters.
    return s.substr(b, e - b + 1);
}

// Values and names are one line each: line breaks become spaces, so a
// value can never start a key or an entry of its own.
std::string one_line(std::string s) {
    for (char& c : s) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    return s;
}

std::string clsid_key(const CLSID& id) {
    return "CLSID\\" + id.to_string();
}
// The version is part of the key, as in 1.0 at the end, so versions of one library stand side by
// side and are removed separately.
std::string typelib_key(const TypeLibraryInfo& lib) {
    return "TypeLib\\" + lib.libid.to_string() + "\\" + std::to_string(lib.major) + "." +
           std::to_string(lib.minor);
}

}  // namespace

// The result of load is ignored: if the file cannot be opened, the registry simply starts empty.
Registry::Registry(std::string path) : path_(std::move(path)) {
    load();
}

bool Registry::load() {
    keys_.clear();
    std::ifstream in(path_);
    if (!in)
        return false;
    std::string line, key;
    while (std::getline(in, line)) {
        line = trim(line);
        // Comment lines are skipped and not remembered, so a later save does not write them back.
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line.front() == '[' && line.back() == ']') {
            key = line.substr(1, line.size() - 2);
            // Creates the key even if no values follow, so an empty key survives loading and
            // saving.
            keys_[key];
            continue;
        }
        // The first equals sign splits the line, so "a = b=c" gives the name "a" and the value
        // "b=c". Entries before the first heading belong to no key and are skipped.
        auto eq = line.find('=');
        if (eq == std::string::npos || key.empty())
            continue;
        keys_[key][trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
    }
    return true;
}

bool Registry::save() const {
    std::filesystem::path p(path_);
    std::error_code ec;
    if (p.has_parent_path())
        std::filesystem::create_directories(p.parent_path(), ec);
    // The process id keeps two processes from writing to the same temporary file.
    const std::string tmp = path_ + ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(tmp, std::ios::trunc);
        if (!out)
            return false;
        out << "; tarn registry: classes, programmatic ids and type libraries\n";
        for (auto& [key, values] : keys_) {
            out << '[' << key << "]\n";
            for (auto& [name, value] : values)
                out << name << " = " << value << '\n';
        }
        // Write errors may surface only when the buffer is emptied, so the state is tested after
        // this and before the old file is replaced.
        out.flush();
        if (!out) {
            std::filesystem::remove(tmp, ec);
            return false;
        }
    }
    // Replaces the file in one step, so a reader opening it sees the old content or the new, not a
    // half-written mixture.
    std::filesystem::rename(tmp, p, ec);
    if (ec) {
        std::filesystem::remove(tmp, ec);
        return false;
    }
    return true;
}

// A missing key and a missing name both give nullopt, while a value that is present but empty
// gives an empty string.
std::optional<std::string> Registry::get(const std::string& key, const std::string& name) const {
    auto k = keys_.find(key);
    if (k == keys_.end())
        return std::nullopt;
    auto v = k->second.find(name);
    if (v == k->second.end())
        return std::nullopt;
    return v->second;
}

void Registry::set(const std::string& key, const std::string& name, const std::string& value) {
    // The value is trimmed just as load would trim it, so it reads the same before and after a
    // save.
    keys_[one_line(key)][one_line(name)] = trim(one_line(value));
}

// Removes the key and those below it. The added backslash protects neighbours: removing "A\1"
// takes "A\1\x" but leaves "A\10".
void Registry::remove_tree(const std::string& key) {
    // The loop advances by hand because erase invalidates the current iterator and returns the
    // next one.
    for (auto it = keys_.begin(); it != keys_.end();) {
        if (it->first == key || it->first.rfind(key + "\\", 0) == 0)
            it = keys_.erase(it);
        else
            ++it;
    }
}

bool Registry::update(const std::string& path, const std::function<void(Registry&)>& change) {
    std::filesystem::path p(path);
    std::error_code ec;
    if (p.has_parent_path())
        std::filesystem::create_directories(p.parent_path(), ec);
    // The lock needs a file of its own: save replaces the registry file by renaming, so a lock on
    // that file would stay with the old one.
    const std::string lock_path = path + ".lock";
    int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // Waits until another holder lets go. The system also drops the lock when the descriptor
    // closes, so a process that dies does not keep it.
    if (::flock(fd, LOCK_EX) != 0) {
        ::close(fd);
        return false;
    }
    // Loaded after the lock is held, so the change builds on what the previous holder saved, and
    // saved before the lock is released.
    Registry r(path);
    change(r);
    bool ok = r.save();
    ::flock(fd, LOCK_UN);
    ::close(fd);
    return ok;
}

void Registry::write_class(Registry& r, const ClassRegistration& c, const TypeLibraryInfo& lib,
                           const std::string& module_path) {
    const std::string k = clsid_key(c.clsid);
    // Clears the old entry first, so values from an earlier registration that are no longer
    // written do not linger.
    r.remove_tree(k);
    r.set(k, "@", c.type_name);
    r.set(k, "ProgID", c.progid);
    // The path is stored twice: as a value of the class key, where module_of looks, and as the
    // default value of the subkey.
    r.set(k, "InprocServer32", module_path);
    r.set(k + "\\InprocServer32", "@", module_path);
    r.set(k + "\\InprocServer32", "ThreadingModel", c.threading_model);
    if (c.is_control) {
        r.set(k, "Control", "");
        r.set(k + "\\MiscStatus", "@", "0");
        r.set(k + "\\MiscStatus", "1", std::to_string(c.misc_status));
        r.set(k, "ToolboxBitmap32", module_path + "," + std::to_string(c.toolbox_bitmap));
        r.set(k, "TypeLib", lib.libid.to_string());
        r.set(k, "Version", std::to_string(lib.major) + "." + std::to_string(lib.minor));
        // Joined with commas and no leading one: two ids give "first,second". With no pages the
        // value is left out.
        std::string pages;
        for (auto& p : c.property_pages)
            pages += (pages.empty() ? "" : ",") + p.to_string();
        if (!pages.empty())
            r.set(k, "PropertyPages", pages);
    }
    // The way back from the programmatic id to the class, which clsid_of_progid follows. A class
    // without such an id gets no key for it.
    if (!c.progid.empty()) {
        r.remove_tree(c.progid);
        r.set(c.progid, "@", c.type_name);
        r.set(c.progid, "CLSID", c.clsid.to_string());
    }
}

void Registry::write_type_library(Registry& r, const TypeLibraryInfo& lib,
                                  const std::string& module_path) {
    const std::string k = typelib_key(lib);
    r.remove_tree(k);
    r.set(k, "@", lib.help);
    r.set(k, "Name", lib.name);
    r.set(k, "HelpFile", lib.help_file);
    r.set(k, "Path", module_path);
}

void Registry::remove_class(Registry& r, const ClassRegistration& c) {
    r.remove_tree(clsid_key(c.clsid));
    if (!c.progid.empty())
        r.remove_tree(c.progid);
}

void Registry::remove_type_library(Registry& r, const TypeLibraryInfo& lib) {
    r.remove_tree(typelib_key(lib));
}

std::optional<CLSID> Registry::clsid_of_progid(const std::string& progid) const {
    auto v = get(progid, "CLSID");
    if (!v)
        return std::nullopt;
    return GUID::parse(*v);
}

std::optional<std::string> Registry::module_of(const CLSID& clsid) const {
    return get(clsid_key(clsid), "InprocServer32");
}

}  // namespace tarn::platform
