// The users and groups of a distribution, read from its own /etc/passwd and /etc/group (not
// through NSS: the programs are static, and the files are not the host's).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace WslStandin {

struct Account
{
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string home;
    std::string shell;
};

class Accounts
{
public:
    explicit Accounts(std::string etcDirectory);

    // By name, or by a number when no user has that name (as "wsl.exe -u 0" allows).
    std::optional<Account> find(const std::string &nameOrUid) const;
    std::optional<Account> findByUid(uid_t uid) const;
    std::vector<gid_t> supplementaryGroups(const Account &account) const;

    static std::string passwdLine(const Account &account);

private:
    std::vector<Account> readAll() const;

    std::string m_etc;
};

} // namespace WslStandin
