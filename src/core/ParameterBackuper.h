#pragma once
// A history of scanner parameter records in a storage folder S that the host names. Each
// backup of a record with serial number N, by user U at time T, writes
//   S/Scanner/N/LastScannerParameter.txt, its copies ScannerParameter_U.txt and
//   History/ScannerParameter_U_T.txt,
// and for every module record M of the record (its fields)
//   S/Modules/M/N/LastMParameter.txt, MParameter_U.txt and History/MParameter_U_T.txt,
// each in the record's text form. Backups are taken only once a path check has found S
// writable. N, M and U must each be empty or one safe file-name component, so that a record
// never steers a write outside S.
#include "core/PathChecker.h"

#include "host/base/BaseNode.h"
#include "host/base/String.h"
#include "host/scanner/ScannerParam.h"

namespace Tz {

class ParameterBackuper {
public:
    // A non-empty path starts its check at once.
    explicit ParameterBackuper(const Kr_1_1::String& storagePath = Kr_1_1::String(L""));
    // The source is left without a storage path.
    ParameterBackuper(ParameterBackuper&& other) noexcept;
    ParameterBackuper& operator=(ParameterBackuper&& other) noexcept;
    ParameterBackuper(const ParameterBackuper&) = delete;
    ParameterBackuper& operator=(const ParameterBackuper&) = delete;
    ~ParameterBackuper();

    // A non-empty path replaces the checker and starts its check; an empty one drops it.
    void setStoragePath(const Kr_1_1::String& storagePath);
    // The checked folder, or the empty string without one.
    const Kr_1_1::String& getStoragePath() const;

    // True only when every file was written. False without a record or a checked, writable
    // storage folder (also while the check runs), for an unsafe serial number or user name
    // (nothing is written then), when a folder of the scanner files cannot be made, or when a
    // write or copy fails. A module whose folders cannot be made or whose name is unsafe is
    // skipped without failing the backup. A second backup in the same second replaces its
    // history file.
    bool tryBackupParameter(const Kr_1_1::SmartPtr<const ScannerParam>& record) const;

private:
    Kr_1_1::SmartPtr<PathChecker> checker_;
};

} // namespace Tz
