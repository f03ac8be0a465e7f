// The host's file-system engine: which path schemes belong to devices, and what is known about
// their files. Every member may be used from any thread.
#pragma once

#include "filepath.h"
#include "filepathinfo.h"
#include <host/tarnixhost_global.h>

#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

namespace Tarnix {

class DeviceFileAccess;

class TARNIX_HOST_EXPORT FSEngine
{
public:
    // A scheme is registered once however often it is added; "wsl" and "WSL" are the same.
    static void registerDeviceScheme(QStringView scheme);
    static void unregisterDeviceScheme(QStringView scheme);
    static QStringList registeredDeviceSchemes();
    static bool isRegisteredScheme(QStringView scheme);

    // The file access of a path: this machine's for a local path (and a share path on
    // Windows), else that of the device that handles it (the device manager's hook asks the
    // device's file-access factory); empty when none does.
    static std::shared_ptr<DeviceFileAccess> fileAccess(const FilePath &path);

    // Cached information is answered until it is invalidated or older than the lifetime.
    static void cacheFileInfo(const FilePath &path, const FilePathInfo &info);
    static std::optional<FilePathInfo> cachedFileInfo(const FilePath &path);
    // Drops the path and everything below it; an empty path drops everything.
    static void invalidateFileInfoCache(const FilePath &path);
    static void setFileInfoCacheLifetime(std::chrono::milliseconds lifetime); // default 60 s
    static std::chrono::milliseconds fileInfoCacheLifetime();
};

} // namespace Tarnix
