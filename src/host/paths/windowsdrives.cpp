/*
 * Answers for non-letters itself and passes letters to the platform's query.
 */
#include "windowsdrives.h"

#include "windowsdrives_p.h"

namespace Tarnix {

DriveType driveType(QChar letter)
{
    if (!letter.isLetter())
        return DriveNoRootDir;
    return Internal::platformDriveType(letter);
}

} // namespace Tarnix
