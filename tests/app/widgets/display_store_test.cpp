// The display-profile store: keys built from a display's identity, any text usable as a key, absolute
// paths only, the file read again only when it changed on disk, writes that report failure; and the
// profile check every display backend makes before it assigns a file.

#include "DisplayProfileStore.h"

#include "display_profiles.h"
#include "qt_app.h"
#include "scratch_dir.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <string>

using DisplayProfileStoreTest = QtApp;

namespace {

// Rewrites the file with new bytes, keeping its modification time, so only the bytes changed.
void RewriteKeepingTime(const QString& file, const QByteArray& bytes)
{
    // Read before the file is opened, because truncating and writing move the time on. The
    // assertions leave this helper only; the calling test carries on after a failure here.
    const QDateTime mtime = QFileInfo(file).lastModified();
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
    // The buffered bytes must reach the file before its time is set. Otherwise closing would write
    // them afterwards and give the file a new time.
    ASSERT_TRUE(f.flush());
    ASSERT_TRUE(f.setFileTime(mtime, QFileDevice::FileModificationTime));
    f.close();
    // Checks that the file system really kept the time to the precision Qt reports, since the
    // caching test means nothing if it did not.
    ASSERT_EQ(QFileInfo(file).lastModified(), mtime);
}

} // namespace

TEST_F(DisplayProfileStoreTest, KeysFollowTheBestIdentityTheDisplayGives)
{
    struct Case { const char *serial, *maker, *model, *output, *key; };
    // A serial gives the most exact key, then the model, then the output name. An empty maker
    // leaves its place empty, as in model::U2415, while a maker without a model is not enough and
    // falls through to the output. With nothing known the key is still the text output: and not
    // empty.
    const Case cases[] = {
        {"CFV9N44C0LJS", "DEL", "DELL U2415", "DP-1", "edid:DEL:DELL U2415:CFV9N44C0LJS"},
        {"", "DEL", "DELL U2415", "DP-1", "model:DEL:DELL U2415"},
        {"", "", "U2415", "DP-1", "model::U2415"},
        {"", "DEL", "", "DP-1", "output:DP-1"},
        {"", "", "", "HDMI-A-2", "output:HDMI-A-2"},
        {"", "", "", "", "output:"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DisplayProfileStore::keyFor(QString::fromUtf8(c.serial), QString::fromUtf8(c.maker),
                                              QString::fromUtf8(c.model), QString::fromUtf8(c.output)),
                  QString::fromUtf8(c.key));
}

TEST_F(DisplayProfileStoreTest, DefaultFileLiesBesideTheSettings)
{
    const DisplayProfileStore store;
    // The name is built from the generic configuration folder, so it does not depend on the
    // application name set in the test program.
    EXPECT_EQ(store.fileName(), QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                                    QStringLiteral("/Vorelix/display-profiles.ini"));
    EXPECT_EQ(DisplayProfileStore(QStringLiteral("/x/y.ini")).fileName(), QStringLiteral("/x/y.ini"));
}

TEST_F(DisplayProfileStoreTest, AnyTextIsAKeyAndComesBackFromAnotherStore)
{
    ScratchDir dir("pravelle-store");
    const QString file = QString::fromStdString(dir.Path("sub/folder/profiles.ini"));  // folders made
    // A slash separates groups in QSettings and a backslash is troublesome there too, so a store
    // has to encode both. The keys a%2Fb and a%5Cb look like such encodings and must stay distinct
    // from a/b and a\b, which means the percent sign needs encoding as well.
    const QStringList keys = {
        QStringLiteral("output:DP-1"),
        QStringLiteral("model:DEL:DELL U2415"),
        QStringLiteral("a/b"), QStringLiteral("a\\b"), QStringLiteral("a%2Fb"), QStringLiteral("a%5Cb"),
        QStringLiteral("a%b"), QStringLiteral("/lead/"), QStringLiteral("\\\\share\\x"),
        QStringLiteral(" spaced  key "), QStringLiteral("=;#[group]\"quote\""),
        QString::fromUtf8("model:Çà:显示器 😀"), QStringLiteral("a b"), QStringLiteral("a\tb\nc"),
    };
    {
        DisplayProfileStore store(file);
        // All keys are written before the first is read back. Each path carries its key's index,
        // so two keys that fell together would show the later index under the earlier key.
        for (qsizetype i = 0; i < keys.size(); ++i)
            ASSERT_TRUE(store.setPath(keys[i], QStringLiteral("/profiles/%1 é.icc").arg(i))) << keys[i].toStdString();
        for (qsizetype i = 0; i < keys.size(); ++i)
            EXPECT_EQ(store.path(keys[i]), QStringLiteral("/profiles/%1 é.icc").arg(i)) << keys[i].toStdString();
    }
    // A second store has nothing in memory, so these answers come from the file and prove that the
    // keys survive the ini format.
    const DisplayProfileStore other(file);
    for (qsizetype i = 0; i < keys.size(); ++i)
        EXPECT_EQ(other.path(keys[i]), QStringLiteral("/profiles/%1 é.icc").arg(i)) << keys[i].toStdString();
    // If a/b had been taken for a group with a key in it, its parts might answer on their own.
    EXPECT_EQ(other.path(QStringLiteral("a")), QString());
    EXPECT_EQ(other.path(QStringLiteral("b")), QString());

    // All of them sit flat in one group of the file: no key was taken for a group path.
    QSettings ini(file, QSettings::IniFormat);
    EXPECT_EQ(ini.childGroups(), QStringList{QStringLiteral("profiles")});
    ini.beginGroup(QStringLiteral("profiles"));
    // A count equal to the number of keys shows that no two of them were folded into one entry.
    EXPECT_EQ(ini.childKeys().size(), keys.size());
    EXPECT_TRUE(ini.childGroups().isEmpty());
}

TEST_F(DisplayProfileStoreTest, OnlyAbsolutePathsAreRecordedOrGiven)
{
    ScratchDir dir("pravelle-store");
    // Written by hand, past the checks in setPath(), so this shows that path() does its own check
    // on what the file holds. The resource entry matters because Qt counts a path beginning with a
    // colon as absolute.
    const QString file = QString::fromStdString(dir.Write("profiles.ini",
        "[profiles]\nrelative=profiles/a.icc\nempty=\ndot=./a.icc\nresource=:/p/a.icc\nabs=/p/a.icc\n"));
    DisplayProfileStore store(file);
    EXPECT_EQ(store.path(QStringLiteral("relative")), QString());
    EXPECT_EQ(store.path(QStringLiteral("empty")), QString());
    EXPECT_EQ(store.path(QStringLiteral("dot")), QString());
    EXPECT_EQ(store.path(QStringLiteral("resource")), QString());
    EXPECT_EQ(store.path(QStringLiteral("abs")), QStringLiteral("/p/a.icc"));
    EXPECT_EQ(store.path(QString()), QString());

    // The key k has no entry before these calls, so the check after them shows that a refused path
    // was not recorded.
    EXPECT_FALSE(store.setPath(QStringLiteral("k"), QStringLiteral("relative.icc")));
    EXPECT_FALSE(store.setPath(QStringLiteral("k"), QStringLiteral(":/resource.icc")));
    EXPECT_FALSE(store.setPath(QString(), QStringLiteral("/p/a.icc")));
    EXPECT_EQ(store.path(QStringLiteral("k")), QString());

    // An empty path removes the entry.
    ASSERT_TRUE(store.setPath(QStringLiteral("abs"), QString()));
    EXPECT_EQ(store.path(QStringLiteral("abs")), QString());
    // Looks in the file through a separate QSettings, because the store could answer with an empty
    // path while the entry was still there.
    EXPECT_FALSE(QSettings(file, QSettings::IniFormat).contains(QStringLiteral("profiles/abs")));
    EXPECT_EQ(DisplayProfileStore(QString::fromStdString(dir.Path("none.ini"))).path(QStringLiteral("abs")), QString());
}

TEST_F(DisplayProfileStoreTest, RereadsTheFileOnlyWhenItsSizeOrTimeChanged)
{
    ScratchDir dir("pravelle-store");
    const QString file = QString::fromStdString(dir.Path("profiles.ini"));
    DisplayProfileStore store(file);
    ASSERT_TRUE(store.setPath(QStringLiteral("k"), QStringLiteral("/p/aaaa.icc")));
    EXPECT_EQ(store.path(QStringLiteral("k")), QStringLiteral("/p/aaaa.icc"));
    // The count is taken as a baseline, since how many reads the write and the first lookup need
    // is left open. What matters is that it stays the same from here on.
    const int reads = store.readCount();
    EXPECT_GE(reads, 1);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(store.path(QStringLiteral("k")), QStringLiteral("/p/aaaa.icc"));
    // A key that is not in the file is answered from memory too; a miss is no reason to read
    // again.
    EXPECT_EQ(store.path(QStringLiteral("other")), QString());
    EXPECT_EQ(store.readCount(), reads) << "the unchanged file was read again";

    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QByteArray bytes = f.readAll();
    f.close();
    // The replacements below work on raw bytes. If the path were stored in some escaped form they
    // would change nothing, and the next check would pass without testing anything.
    ASSERT_TRUE(bytes.contains("/p/aaaa.icc"));

    // Same size, same time: the store answers from what it read before, without reading again.
    RewriteKeepingTime(file, QByteArray(bytes).replace("/p/aaaa.icc", "/p/bbbb.icc"));
    // The old path is the expected answer here. It shows that size and time are the whole test for
    // a change, and that a rewrite altering neither goes unnoticed.
    EXPECT_EQ(store.path(QStringLiteral("k")), QStringLiteral("/p/aaaa.icc"));
    EXPECT_EQ(store.readCount(), reads);

    // A new time: read again.
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // The file is opened without truncation, so its size and bytes stay and the time alone moves.
    // Five seconds is a step that even coarse file times can show.
    ASSERT_TRUE(f.setFileTime(QFileInfo(file).lastModified().addSecs(5), QFileDevice::FileModificationTime));
    f.close();
    EXPECT_EQ(store.path(QStringLiteral("k")), QStringLiteral("/p/bbbb.icc"));
    EXPECT_EQ(store.readCount(), reads + 1);

    // A new size with the time kept: read again.
    RewriteKeepingTime(file, QByteArray(bytes).replace("/p/aaaa.icc", "/p/cc.icc"));
    // The new path is two bytes shorter than the one in the saved bytes, and the time is the one
    // set just above, so the size is the single sign of change.
    EXPECT_EQ(store.path(QStringLiteral("k")), QStringLiteral("/p/cc.icc"));

    // The file gone: nothing assigned.
    ASSERT_TRUE(QFile::remove(file));
    EXPECT_EQ(store.path(QStringLiteral("k")), QString());
}

TEST_F(DisplayProfileStoreTest, WritesThatCannotHappenFail)
{
    ScratchDir dir("pravelle-store");
    const std::string blocker = dir.Write("plain-file", "x");
    // The store's folder would have to be made inside a regular file.
    DisplayProfileStore store(QString::fromStdString(blocker + "/profiles.ini"));
    EXPECT_FALSE(store.setPath(QStringLiteral("k"), QStringLiteral("/p/a.icc")));
    // A failed write must not leave its entry in memory, or the store would report a path that the
    // next run could not find.
    EXPECT_EQ(store.path(QStringLiteral("k")), QString());
    // The store's file name is a folder.
    DisplayProfileStore onFolder(QString::fromStdString(dir.path()));
    // Here the folder exists, so making folders succeeds and it is the writing of the file itself
    // that has to fail.
    EXPECT_FALSE(onFolder.setPath(QStringLiteral("k"), QStringLiteral("/p/a.icc")));
    EXPECT_EQ(onFolder.path(QStringLiteral("k")), QString());
}

TEST_F(DisplayProfileStoreTest, OnlyRegularFilesHoldingRgbDisplayProfilesPass)
{
    ScratchDir dir("pravelle-store");
    const DisplayProfileFiles files(dir);
    EXPECT_TRUE(DisplayProfileStore::isRgbDisplayProfileFile(files.rgbDisplay));
    EXPECT_TRUE(DisplayProfileStore::isRgbDisplayProfileFile(
        QStringLiteral(KRO_TEST_DATA_DIR "/disp-p3d65-gamma-matrix.icc")));
    // Each refused file comes with a short description, printed on failure because the path alone
    // would not tell what is wrong with it.
    for (const auto& [path, what] : files.refused())
        EXPECT_FALSE(DisplayProfileStore::isRgbDisplayProfileFile(path)) << what;
}
