// The shared drive procedures: IsUsableDrive, UsableDrives, GetVolumeInfo.
#include "system/DriveList.h"
#include "system/services/Drives.h"

#include "support/FakeServices.h"

#include <QStringList>
#include <gtest/gtest.h>

#include <cstring>
#include <map>

namespace {

// Drives by letter with their type; volume answers by root.
class DriveServices : public fake::Services {
public:
    win::DWORD mask = 0;
    std::map<QChar, win::UINT> types;
    QStringList volumeRoots;  // every root GetVolumeInformationA was asked for
    bool volumeOk = true;
    QByteArray label = "DATA", fsName = "NTFS";
    win::DWORD serial = 0x12AB;

    win::DWORD GetLogicalDrives() override { return mask; }
    win::UINT GetDriveTypeA(const QString& root) override {
        auto it = types.find(root.isEmpty() ? QChar() : root[0]);
        return it == types.end() ? win::DRIVE_NO_ROOT_DIR : it->second;
    }
    win::BOOL GetVolumeInformationA(const QString& root, char* name, win::DWORD nameSize, win::DWORD* s,
                                    win::DWORD*, win::DWORD*, char* fs, win::DWORD fsSize) override {
        volumeRoots << root;
        if (!volumeOk) return 0;
        EXPECT_EQ(nameSize, 261u);
        EXPECT_EQ(fsSize, 261u);
        std::memcpy(name, label.constData(), size_t(label.size()) + 1);
        std::memcpy(fs, fsName.constData(), size_t(fsName.size()) + 1);
        *s = serial;
        return 1;
    }
};

// Catches codes 0, 1 or above 6 counted as usable, or one of 2..6 refused.
TEST(IsUsableDrive, FollowsTheTypeTable) {
    DriveServices svc;
    win::ServicesOverride use(svc);
    for (win::UINT type : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 42u, 0xFFFFFFFFu}) {
        svc.types[QChar('C')] = type;
        EXPECT_EQ(gen::IsUsableDrive("C:\\"), type >= 2 && type <= 6) << type;
    }
}

QStringList lettersOf(const std::vector<gen::OfferedDrive>& drives) {
    QStringList out;
    for (const auto& d : drives) out << d.letter;
    return out;
}

// Catches drives out of letter order, unusable ones offered, letters that are not the
// bare letter, and a code of A not followed.
TEST(UsableDrives, UsableOnesInLetterOrder) {
    DriveServices svc;
    win::ServicesOverride use(svc);
    svc.mask = (1u << 0) | (1u << 2) | (1u << 3) | (1u << 5) | (1u << 6) | (1u << 25);
    svc.types = {{'A', win::DRIVE_REMOVABLE}, {'C', win::DRIVE_FIXED}, {'D', win::DRIVE_RAMDISK},
                 {'F', win::DRIVE_NO_ROOT_DIR}, {'G', win::DRIVE_UNKNOWN}, {'Z', win::DRIVE_REMOTE},
                 {'E', win::DRIVE_FIXED} /* not in the mask */};
    EXPECT_EQ(lettersOf(gen::UsableDrives(65)), (QStringList{"A", "C", "D", "Z"}));
    svc.mask = 0;
    EXPECT_TRUE(gen::UsableDrives(65).empty());
}

// Catches a drive offered without the folder it stands for, or with another's.
TEST(UsableDrives, EachDriveSaysItsMountPoint) {
    std::vector<win::DriveMount> table(2);
    table[0].letter = 'C';
    table[0].mountPoint = "/";
    table[1].letter = 'K';
    table[1].mountPoint = "/run/media/ann/My Book";
    win::setDriveTableForTests(&table);
    DriveServices svc;
    win::ServicesOverride use(svc);
    svc.mask = (1u << 2) | (1u << 3) | (1u << 10);
    svc.types = {{'C', win::DRIVE_FIXED}, {'D', win::DRIVE_FIXED}, {'K', win::DRIVE_REMOVABLE}};
    const std::vector<gen::OfferedDrive> drives = gen::UsableDrives(65);
    win::setDriveTableForTests(nullptr);
    ASSERT_EQ(drives.size(), 3u);
    EXPECT_EQ(drives[0].mountPoint, "/");
    EXPECT_EQ(drives[1].mountPoint, "");
    EXPECT_EQ(drives[2].mountPoint, "/run/media/ann/My Book");
}

// Catches serial texts without leading zeros, in lower case, with a sign or of the
// wrong length.
TEST(SerialTextOf, Table) {
    const struct {
        uint32_t serial;
        const char* text;
    } cases[] = {{0x1A2B3C4Du, "1A2B-3C4D"}, {0x12ABu, "0000-12AB"}, {0xFFFFFFFFu, "FFFF-FFFF"},
                 {0u, "0000-0000"},         {0x80000000u, "8000-0000"}, {0xabcdefu, "00AB-CDEF"}};
    for (const auto& c : cases) EXPECT_EQ(gen::SerialTextOf(c.serial), c.text) << c.serial;
}

// Catches roots passed on without their backslash, texts cut or padded, and a failed
// query leaking an earlier caller's texts instead of empty ones and 0000-0000.
TEST(GetVolumeInfo, OutputsAndFailure) {
    DriveServices svc;
    win::ServicesOverride use(svc);
    QString name = "old", serialText = "old", fs = "old";
    gen::GetVolumeInfo("C:", name, serialText, fs);
    EXPECT_EQ(name, "DATA");
    EXPECT_EQ(serialText, "0000-12AB");
    EXPECT_EQ(fs, "NTFS");
    gen::GetVolumeInfo("C:\\", name, serialText, fs);
    gen::GetVolumeInfo("", name, serialText, fs);
    EXPECT_EQ(svc.volumeRoots, (QStringList{"C:\\", "C:\\", "\\"}));

    svc.label = "";
    gen::GetVolumeInfo("D:\\", name, serialText, fs);
    EXPECT_EQ(name, "");
    EXPECT_EQ(serialText, "0000-12AB");

    svc.volumeOk = false;
    name = serialText = fs = "old";
    gen::GetVolumeInfo("E:\\", name, serialText, fs);
    EXPECT_EQ(name, "");
    EXPECT_EQ(serialText, "0000-0000");
    EXPECT_EQ(fs, "");
}

}  // namespace
