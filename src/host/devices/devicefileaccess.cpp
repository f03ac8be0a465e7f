#include "devicefileaccess.h"

#include <host/tr.h>

namespace Tarnix {

DeviceFileAccess::DeviceFileAccess() = default;

DeviceFileAccess::~DeviceFileAccess() = default;

bool DeviceFileAccess::exists(const FilePath &filePath) const
{
    const Result<FileInfo> info = fileInfo(filePath);
    return info && info->exists;
}

bool DeviceFileAccess::isExecutableFile(const FilePath &filePath) const
{
    const Result<FileInfo> info = fileInfo(filePath);
    return info && info->exists && !info->isDir && (info->permissions & QFileDevice::ExeOwner);
}

Result<FileInfo> DeviceFileAccess::fileInfo(const FilePath &filePath) const
{
    return notSupported(filePath);
}

Result<Environment> DeviceFileAccess::deviceEnvironment() const
{
    return ResultError(Tr::tr("This device gives no access to its environment."));
}

ResultError DeviceFileAccess::notSupported(const FilePath &filePath)
{
    return ResultError(Tr::tr("The file \"%1\" cannot be reached: the device gives no access to "
                              "its files.")
                           .arg(filePath.toUserOutput()));
}

} // namespace Tarnix
