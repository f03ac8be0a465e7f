/*
 * Reads the colon-separated passwd and group files below one etc directory and turns them into
 * accounts and group lists. Both lookups go through readAll(), which reads passwd afresh on each
 * call, so nothing is cached and an edit shows at the next lookup. The group file is read
 * separately, for an account the caller already holds. A missing file gives an empty result rather
 * than an error.
 */
#include "accounts.h"

#include "fileutil.h"

#include <cstdlib>

namespace WslStandin {

// Keeps empty fields, so positions stay fixed: "a::b" gives three parts, and an empty line gives
// one empty part.
static std::vector<std::string> splitColons(const std::string &line)
{
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type end = line.find(':', start);
        parts.push_back(line.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

static std::optional<unsigned long> parseNumber(const std::string &text)
{
    // Digits only, since strtoul would also take a sign or leading blanks; ten digits is the
    // length of 4294967295.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos
        || text.size() > 10)
        return std::nullopt;
    return std::strtoul(text.c_str(), nullptr, 10);
}

Accounts::Accounts(std::string etcDirectory) : m_etc(std::move(etcDirectory)) { }

std::vector<Account> Accounts::readAll() const
{
    std::vector<Account> accounts;
    const std::optional<std::string> passwd = readFile(m_etc + "/passwd");
    if (!passwd)
        return accounts;
    for (const std::string &line : splitLines(*passwd)) {
        const std::vector<std::string> fields = splitColons(line);
        // The shell is the seventh field and may be empty, as the split keeps an empty last part.
        if (fields.size() < 7 || fields[0].empty())
            continue;
        const std::optional<unsigned long> uid = parseNumber(fields[2]);
        const std::optional<unsigned long> gid = parseNumber(fields[3]);
        if (!uid || !gid)
            continue;
        accounts.push_back({fields[0], uid_t(*uid), gid_t(*gid), fields[5], fields[6]});
    }
    return accounts;
}

std::optional<Account> Accounts::find(const std::string &nameOrUid) const
{
    const std::vector<Account> accounts = readAll();
    for (const Account &account : accounts) {
        if (account.name == nameOrUid)
            return account;
    }
    if (const std::optional<unsigned long> uid = parseNumber(nameOrUid)) {
        for (const Account &account : accounts) {
            if (account.uid == *uid)
                return account;
        }
    }
    return std::nullopt;
}

std::optional<Account> Accounts::findByUid(uid_t uid) const
{
    // When several names share a uid, the first line in the file wins.
    for (const Account &account : readAll()) {
        if (account.uid == uid)
            return account;
    }
    return std::nullopt;
}

std::vector<gid_t> Accounts::supplementaryGroups(const Account &account) const
{
    // The primary group goes in first and is skipped below, so it is listed once.
    std::vector<gid_t> groups {account.gid};
    const std::optional<std::string> group = readFile(m_etc + "/group");
    if (!group)
        return groups;
    for (const std::string &line : splitLines(*group)) {
        const std::vector<std::string> fields = splitColons(line);
        if (fields.size() < 4)
            continue;
        const std::optional<unsigned long> gid = parseNumber(fields[2]);
        if (!gid || gid_t(*gid) == account.gid)
            continue;
        std::string::size_type start = 0;
        const std::string &members = fields[3];
        while (start <= members.size()) {
            std::string::size_type end = members.find(',', start);
            if (end == std::string::npos)
                end = members.size();
            // Compares the whole entry, so "bob" does not match "bobby". For "ann,bob" the passes
            // cover 0 to 3 and 4 to 7, then start is 8 and the loop ends.
            if (members.compare(start, end - start, account.name) == 0) {
                groups.push_back(gid_t(*gid));
                break;
            }
            start = end + 1;
        }
    }
    return groups;
}

std::string Accounts::passwdLine(const Account &account)
{
    // The empty comment field keeps the seven fields readAll() asks for, as in
    // "ann:x:1000:1000::/home/ann:/bin/sh".
    return account.name + ":x:" + std::to_string(account.uid) + ':' + std::to_string(account.gid)
        + "::" + account.home + ':' + account.shell + '\n';
}

} // namespace WslStandin
