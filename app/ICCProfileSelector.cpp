/*
 * Fills a combo box with colour profiles and turns a pick, a drop or a stored setting into one
 * selected reference. refresh() builds the list: it opens each candidate, tests it against the
 * class and space masks, copies its texts and flags into entries_, closes it, and then adds one
 * combo item per entry. Item i and entries_[i] thus describe the same profile, and the getters for
 * the choice rely on that through current(). A folder change sets directory_, calls refresh() and
 * only then looks up the index to select. New masks or built-ins show after the next refresh().
 */
#include "ICCProfileSelector.h"

#include "ProfileReferences.h"
#include "kro.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QUrl>

#include <memory>
#include <vector>

namespace {

// InfoText() casts a wchar_t buffer to char32_t, which works only where wchar_t is 32 bits wide; a
// platform with a 16-bit wchar_t stops here at build time instead of showing garbled texts.
static_assert(sizeof(wchar_t) == sizeof(char32_t), "profile texts are read as UCS-4");

// The combo box's height with icons on: the icons are drawn 32 pixels high.
constexpr int kIconRowHeight = 40;

// Maps a colour space to its bit in space_. Zero means a space without a bit, and since 0 & mask
// is 0, passes() rejects such a profile under every mask; as a PCS value, 0 is merely recorded.
int SpaceBit(kroColorSpaceSignature sig)
{
    switch (sig) {
    case kroColorSpaceGray: return ICCProfileSelector::SpaceGray;
    case kroColorSpaceRGB: return ICCProfileSelector::SpaceRGB;
    case kroColorSpaceCMYK: return ICCProfileSelector::SpaceCMYK;
    case kroColorSpaceLab: return ICCProfileSelector::SpaceLab;
    default: return 0;
    }
}

// Maps a device class to its bit in pclass_. Device links have no case here, so they get 0 and
// passes() turns them away whatever the mask.
int ClassBit(kroProfileClassSignature sig)
{
    switch (sig) {
    case kroProfileClassOutput: return ICCProfileSelector::ClassPrinter;
    case kroProfileClassInput: return ICCProfileSelector::ClassScanner;
    case kroProfileClassAbstract: return ICCProfileSelector::ClassAbstract;
    case kroProfileClassColorSpace: return ICCProfileSelector::ClassColorSpace;
    case kroProfileClassDisplay: return ICCProfileSelector::ClassMonitor;
    default: return 0;
    }
}

// One text of the profile in the locale given: at most 1023 characters, trimmed; empty when missing.
QString InfoText(kroHPROFILE profile, kroProfileInfoKind kind, const QByteArray& language, const QByteArray& country)
{
    wchar_t buffer[1024];
    const uint32_t written =
        kroGetProfileInfo(profile, kind, language.constData(), country.constData(), buffer, sizeof buffer);
    if (written == 0) return {};
    buffer[1023] = 0; // a cut text still ends inside the buffer
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(buffer)).trimmed();
}

// Whether the profile's 'targ' text is a CGATS document of sheet type TOLVANE.
bool HasTolvaneTarget(kroHPROFILE profile)
{
    const auto* target = static_cast<const kroMLU*>(kroReadTag(profile, kroTagCharTarget));
    if (target == nullptr) return false;
    // The first call, with no buffer, only asks for the size, terminator included; the second
    // fills the text. The parser gets size - 1 bytes, so an answer of 500 means 499 bytes of text.
    const uint32_t size = kroMLUgetASCII(target, nullptr, nullptr, nullptr, 0);
    if (size <= 1) return false; // no text, or only the terminator
    std::vector<char> text(size);
    if (kroMLUgetASCII(target, nullptr, nullptr, text.data(), size) == 0) return false;
    const std::unique_ptr<kroIT8Document, decltype(&kroIT8Free)> doc(
        kroIT8LoadFromMem(kroGetProfileContextID(profile), text.data(), size - 1), &kroIT8Free);
    if (!doc) return false;
    const char* type = kroIT8GetSheetType(doc.get());
    return type != nullptr && qstrcmp(type, "TOLVANE") == 0;
}

// The icon of an entry, by the table of kinds; link and abstract profiles without a TOLVANE record
// have no image of their own, so they show none.
QIcon IconOf(const ProfileEntry& e)
{
    // The order of the tests matters: *bypass and *user are built-ins too, so both must be caught
    // before the builtin test, or they would get the general built-in icon.
    if (e.name == QLatin1String("*bypass")) return {};
    QString file;
    if (e.name == QLatin1String("*user"))
        file = e.version4 ? QStringLiteral(":/iccEmbed4.png") : QStringLiteral(":/iccEmbed2.png");
    else if (e.builtin)
        file = QStringLiteral(":/iccb.png");
    else if (e.linkOrAbstract && e.tolvane)
        file = QStringLiteral(":/iccAbsLnk.png");
    else if (e.linkOrAbstract)
        file = e.version4 ? QStringLiteral(":/iccLnk4") : QStringLiteral(":/iccLnk2");
    else
        file = e.version4 ? QStringLiteral(":/icc4.png") : QStringLiteral(":/icc2.png");
    return QFileInfo::exists(file) ? QIcon(file) : QIcon();
}

// The leading '*' alone separates built-in references from files, so a relative file name that
// starts with '*' is taken for a built-in.
bool IsBuiltinName(const QString& ref) { return ref.startsWith(QLatin1Char('*')); }

} // namespace

ICCProfileSelector::ICCProfileSelector(int pclass, int space, const QString& prompt, const QList<QString>& builtins,
                                       unsigned flags, QWidget* parent)
    : QWidget(parent), space_(space), pclass_(pclass), builtins_(builtins), flags_(flags)
{
    setAcceptDrops(true);

    label_ = new QLabel(prompt, this);
    label_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    label_->setAcceptDrops(true);

    combo_ = new QComboBox(this);
    combo_->setEditable(false);
    // The width follows a minimum of 10 characters plus the icon, not the longest description, so
    // a long profile text can't stretch the row.
    combo_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    combo_->setMinimumContentsLength(10);
    label_->setBuddy(combo_);
    // Fires for index changes made by code as well as by the user, so refresh() and the
    // setCurrentIndex() calls below also reach slotValueChanged().
    connect(combo_, &QComboBox::currentIndexChanged, this, &ICCProfileSelector::slotValueChanged);

    dirButton_ = new QPushButton(this);
    dirButton_->setObjectName(QStringLiteral("profilesDirButton"));
    dirButton_->setFlat(true);
    dirButton_->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    dirButton_->setFixedSize(40, 40);
    dirButton_->setIcon(QIcon(QStringLiteral(":/folder.png")));
    dirButton_->setToolTip(tr("Profiles folder: Select here the main repository for your ICC profiles."));
    dirButton_->setMouseTracking(true);
    dirButton_->setAttribute(Qt::WA_Hover, true);
    connect(dirButton_, &QPushButton::clicked, this, &ICCProfileSelector::selectDirectory);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(label_);
    layout->addWidget(combo_);
    layout->addWidget(dirButton_);
}

ICCProfileSelector::ICCProfileSelector(QWidget* parent) : ICCProfileSelector(31, 31, QString(), {}, 0, parent)
{
    builtins_ = {QStringLiteral("*srgb"),    QStringLiteral("*argb"),     QStringLiteral("*colormatchrgb"),
                 QStringLiteral("*applergb"), QStringLiteral("*srgblin"),  QStringLiteral("*argblin"),
                 QStringLiteral("*prophoto"), QStringLiteral("*prophotolin"), QStringLiteral("*ecirgb"),
                 QStringLiteral("*oprgb"),   QStringLiteral("*bt2020"),   QStringLiteral("*dcip3"),
                 QStringLiteral("*lab"),     QStringLiteral("*gray10"),   QStringLiteral("*gray18"),
                 QStringLiteral("*gray22"),  QStringLiteral("*gray30"),   QStringLiteral("*swop"),
                 QStringLiteral("*user")};
    setIcons(true);
}

// Both the class and the space must match. With pclass_ 16 and space_ 2, an RGB display profile
// gives 16 & 16 and 2 & 2 and passes; a CMYK printer profile gives 1 & 16 = 0 and fails.
bool ICCProfileSelector::passes(void* profile) const
{
    const int classBit = ClassBit(kroGetDeviceClass(profile));
    const int spaceBit = SpaceBit(kroGetColorSpace(profile));
    return (classBit & pclass_) != 0 && (spaceBit & space_) != 0;
}

// Leaves the combo box on its first item, or on none when the list is empty; the former choice is
// not restored, so callers select again afterwards. valueChanged() can go out several times on the
// way: on clear(), on the first item and at the end.
void ICCProfileSelector::refresh()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);

    // The combo box goes first: its index falls to none while the old entries are still there, so an
    // owner reading the choice from valueChanged() never finds more items than entries.
    combo_->clear();
    entries_.clear();

    for (const QString& ref : builtins_) {
        if (ref == QLatin1String("*bypass")) {
            addBypass();
        } else if (ref == QLatin1String("*user")) {
            addUser();
        } else if (kroHPROFILE profile = openStockProfile(ref)) {
            if (passes(profile)) addOneProfile(profile, ref);
            kroCloseProfile(profile);
        }
    }

    const QDir dir(directory_);
    if (dir.isReadable()) {
        // Subfolders are not searched. The paths begin with directory_ as given, links unresolved,
        // and become the entry names that searchProfile() compares.
        QDirIterator it(directory_,
                        {QStringLiteral("*.icc"), QStringLiteral("*.icm"), QStringLiteral("*.pf")},
                        QDir::Files, QDirIterator::NoIteratorFlags);
        while (it.hasNext()) {
            const QString path = it.next();
            if (kroHPROFILE profile = openProfileFromFile(path)) {
                if (passes(profile)) addOneProfile(profile, path);
                kroCloseProfile(profile);
            }
        }
    }

    // Every entry is in place before its item appears, so the index the combo box moves to on the
    // first item always names an entry.
    const bool withIcons = (flags_ & IconsOff) == 0;
    for (const ProfileEntry& e : std::as_const(entries_))
        combo_->addItem(withIcons ? IconOf(e) : QIcon(), e.description);

    slotValueChanged();
    QApplication::restoreOverrideCursor();
}

// Reads what the getters will need while the handle is open; the caller keeps the handle and
// closes it. No mask is applied here, so refresh() calls passes() first.
void ICCProfileSelector::addOneProfile(void* profile, const QString& name)
{
    const QByteArray language = language_.toLatin1();
    const QByteArray country = country_.toLatin1();
    ProfileEntry e;
    e.name = name;
    e.builtin = IsBuiltinName(name);
    e.colorSpace = SpaceBit(kroGetColorSpace(profile));
    e.pcs = SpaceBit(kroGetPCS(profile));
    const kroProfileClassSignature cls = kroGetDeviceClass(profile);
    e.linkOrAbstract = cls == kroProfileClassLink || cls == kroProfileClassAbstract;
    e.version4 = kroGetProfileVersion(profile) >= 4.0;
    e.manufacturer = InfoText(profile, kroInfoManufacturer, language, country);
    e.model = InfoText(profile, kroInfoModel, language, country);
    e.description = InfoText(profile, kroInfoDescription, language, country);
    e.copyright = InfoText(profile, kroInfoCopyright, language, country);
    e.tolvane = e.linkOrAbstract && HasTolvaneTarget(profile);
    e.lutBased = !kroIsMatrixShaper(profile);
    entries_.append(e);
}

// Adds nothing when no user profile is set, when it doesn't open or when the masks reject it. The
// description gets a suffix, as in "My RGB (Embedded)", to tell it from a file with the same text.
void ICCProfileSelector::addUser()
{
    if (!isUserBuiltinSet()) return;
    kroHPROFILE profile = openStockProfile(QStringLiteral("*user"));
    if (profile == nullptr) return;
    if (passes(profile)) {
        const QByteArray language = language_.toLatin1();
        const QByteArray country = country_.toLatin1();
        ProfileEntry e;
        e.name = QStringLiteral("*user");
        e.builtin = true;
        e.colorSpace = SpaceBit(kroGetColorSpace(profile));
        e.pcs = SpaceBit(kroGetPCS(profile));
        e.version4 = kroGetProfileVersion(profile) >= 4.0;
        e.manufacturer = InfoText(profile, kroInfoManufacturer, language, country);
        e.model = InfoText(profile, kroInfoModel, language, country);
        e.description = InfoText(profile, kroInfoDescription, language, country) + QStringLiteral(" (") +
                        tr("Embedded") + QLatin1Char(')');
        e.copyright = InfoText(profile, kroInfoCopyright, language, country);
        e.lutBased = !kroIsMatrixShaper(profile);
        entries_.append(e);
    }
    kroCloseProfile(profile);
}

// Skips the masks: no profile stands behind this entry, so it is listed wherever the builtins name
// it. Its flags are set by hand, and lutBased stays false, so hasIntents() is false for it.
void ICCProfileSelector::addBypass()
{
    ProfileEntry e;
    e.name = QStringLiteral("*bypass");
    e.description = tr("Unused slot");
    e.builtin = true;
    e.linkOrAbstract = true;
    e.colorSpace = SpaceLab;
    e.pcs = SpaceLab;
    entries_.append(e);
}

// Depends on the items and entries_ having the same order. The range check covers index -1, which
// the combo box has when empty or cleared. The pointer goes into entries_, so it must not be kept
// across a refresh().
const ProfileEntry* ICCProfileSelector::current() const
{
    const int i = combo_->currentIndex();
    return (i >= 0 && i < entries_.size()) ? &entries_[i] : nullptr;
}

QString ICCProfileSelector::fileName() const
{
    const ProfileEntry* e = current();
    return e ? e->name : QString();
}

// The short form that save() stores: "/p/a.icc" becomes "a.icc", while "*srgb" stays whole because
// it has no folder.
QString ICCProfileSelector::currentProfile() const
{
    const ProfileEntry* e = current();
    if (e == nullptr) return {};
    return e->builtin ? e->name : QFileInfo(e->name).fileName();
}

QString ICCProfileSelector::description() const
{
    const ProfileEntry* e = current();
    return e ? e->description : QString();
}

QString ICCProfileSelector::copyright() const
{
    const ProfileEntry* e = current();
    return e ? e->copyright : QString();
}

bool ICCProfileSelector::hasIntents() const
{
    const ProfileEntry* e = current();
    return e != nullptr && e->lutBased;
}

int ICCProfileSelector::colorSpace() const
{
    const ProfileEntry* e = current();
    return e ? e->colorSpace : 0;
}

QString ICCProfileSelector::getInfoStr() const
{
    const ProfileEntry* e = current();
    if (e == nullptr) return tr("No profile selected");
    if (e->builtin) return e->description;
    return e->description + QLatin1Char('\n') + e->copyright + QStringLiteral("\n\n") + e->name;
}

int ICCProfileSelector::searchProfile(const QString& ref) const
{
    if (IsBuiltinName(ref)) {
        // Built-in names are the program's own and carry no case of their own.
        const QString key = ref.toCaseFolded();
        for (int i = 0; i < entries_.size(); ++i)
            if (entries_[i].builtin && entries_[i].name.toCaseFolded() == key) return i;
        return -1;
    }
    // Files are compared exactly, as canonical paths on both sides: on a case-sensitive file system
    // "Display.icc" and "display.icc" are two profiles, and a folder reached through a link lists paths
    // that differ from the canonical one the caller may hold.
    const QString key = QFileInfo(ref).isRelative() ? QDir::fromNativeSeparators(directory_ + QLatin1Char('/') + ref)
                                                    : ref;
    const QString canonicalKey = QFileInfo(key).canonicalFilePath();
    for (int i = 0; i < entries_.size(); ++i) {
        const ProfileEntry& e = entries_[i];
        if (e.builtin) continue;
        // The plain text is tried first, as it needs no further file access: with folder "/p", the
        // name "a.icc" became "/p/a.icc", just as the scan lists it.
        if (e.name == key) return i;
        // canonicalFilePath() is empty for a missing file; without the isEmpty() test, a missing
        // reference would match an entry whose file was deleted after the scan.
        if (!canonicalKey.isEmpty() && QFileInfo(e.name).canonicalFilePath() == canonicalKey) return i;
    }
    return -1;
}

bool ICCProfileSelector::setCurrentProfile(const QString& ref)
{
    if (ref == QLatin1String("*user")) {
        if (!isUserBuiltinSet()) return false;
        refresh(); // the entry shows the bytes stored now
    }
    const int i = searchProfile(ref);
    if (i >= 0) {
        combo_->setCurrentIndex(i);
        combo_->setToolTip(getInfoStr());
        return true;
    }
    // A '*' name counts as relative too, so an unknown built-in also ends here: the first entry is
    // selected as a fallback, and false tells the caller.
    if (QFileInfo(ref).isRelative()) {
        combo_->setCurrentIndex(0);
        combo_->setToolTip(getInfoStr());
        return false;
    }
    const QFileInfo file(ref);
    return loadDirAndProfile(file.absolutePath(), file.fileName());
}

bool ICCProfileSelector::loadDirAndProfile(QString dir, QString profile)
{
    if (dir.isEmpty() || profile.isEmpty()) {
        dir.clear();
        profile = QStringLiteral("*srgb");
    }
    if (!IsBuiltinName(profile)) {
        // Probes the file before anything is changed, so a profile that fails to open or to pass
        // leaves the folder, list and choice as they were.
        kroHPROFILE h = openStockProfile(dir + QDir::separator() + profile);
        if (h == nullptr) return false;
        const bool ok = passes(h);
        kroCloseProfile(h);
        if (!ok) return false;
    }
    directory_ = dir;
    refresh();
    // The scan lists paths under dir as given; the canonical form lets searchProfile() match them
    // when dir goes through a link.
    const QString ref = IsBuiltinName(profile) ? profile : QFileInfo(QDir(dir), profile).canonicalFilePath();
    combo_->setCurrentIndex(searchProfile(ref));
    combo_->setToolTip(getInfoStr());
    return true;
}

// The store is kept as a bare pointer and used again by save() and useChosenFile(), so it must
// stay alive as long as those can run.
bool ICCProfileSelector::setSettings(QSettings* settings, const QString& dirKey, const QString& profileKey)
{
    settings_ = settings;
    dirKey_ = dirKey;
    profileKey_ = profileKey;
    QString dir = settings_->value(dirKey_).toString();
    QString profile = settings_->value(profileKey_).toString();
    if (dir.isEmpty()) dir = getICCProfilesDirectory();
    // Choosers that admit abstract profiles start at *lab, others at *srgb: mask 31 & 4 is 4, so
    // *lab; mask 16 & 4 is 0, so *srgb.
    if (profile.isEmpty()) profile = (pclass_ & ClassAbstract) ? QStringLiteral("*lab") : QStringLiteral("*srgb");
    return loadDirAndProfile(dir, profile);
}

void ICCProfileSelector::save()
{
    if (settings_ != nullptr) settings_->setValue(profileKey_, currentProfile());
}

// Asks for a file rather than a folder; the file's folder becomes the profiles folder. Cancelling
// gives an empty path and changes nothing.
void ICCProfileSelector::selectDirectory()
{
    const QString start = directory_.isEmpty() ? getICCProfilesDirectory() : directory_;
    const QString chosen = QFileDialog::getOpenFileName(this, tr("Select ICC profile"), start,
                                                        tr("ICC profiles (*.icc *.icm *.pf);;All files (*.*)"));
    if (chosen.isEmpty()) return;
    useChosenFile(chosen);
}

void ICCProfileSelector::useChosenFile(const QString& path)
{
    kroHPROFILE profile = openProfileFromFile(path);
    if (profile == nullptr) return;
    const bool ok = passes(profile);
    kroCloseProfile(profile);
    if (!ok) return;

    const QFileInfo file(path);
    directory_ = file.absolutePath();
    if (settings_ != nullptr) {
        settings_->setValue(dirKey_, directory_);
        settings_->setValue(profileKey_, file.fileName());
    }
    refresh();
    combo_->setCurrentIndex(searchProfile(path));
    combo_->setToolTip(getInfoStr());
    // setCurrentIndex() emits nothing when the index stays the same, as when the file is the first
    // entry, which refresh() already selected, so the choice is reported explicitly. Owners must
    // accept repeated signals.
    slotValueChanged();
}

void ICCProfileSelector::slotValueChanged()
{
    combo_->setToolTip(getInfoStr());
    emit valueChanged();
}

void ICCProfileSelector::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls()) {
        event->setDropAction(Qt::LinkAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void ICCProfileSelector::dropEvent(QDropEvent* event)
{
    if (!event->mimeData()->hasUrls()) {
        event->ignore();
        return;
    }
    // Only the first local path counts. With a web link followed by a file, toLocalFile() is empty
    // for the link, which is skipped; the file is tried, and the return ends the loop whether it
    // loaded or not.
    for (const QUrl& url : event->mimeData()->urls()) {
        if (!url.isValid()) continue;
        const QString local = url.toLocalFile();
        if (local.isEmpty()) continue;
        // Only folders and regular files: opening a FIFO or a device would block or read without end.
        const QFileInfo info(local);
        bool ok = false;
        if (info.isDir())
            ok = loadDirAndProfile(info.absoluteFilePath(), QStringLiteral("*srgb"));
        else if (info.isFile())
            ok = loadDirAndProfile(info.absolutePath(), info.fileName());
        if (ok)
            event->acceptProposedAction();
        else
            event->ignore();
        return;
    }
    event->ignore();
}

bool ICCProfileSelector::showDir() const { return (flags_ & DirHidden) == 0; }

void ICCProfileSelector::setShowDir(bool show)
{
    if (show)
        flags_ &= ~DirHidden;
    else
        flags_ |= DirHidden;
    dirButton_->setVisible(show);
}

bool ICCProfileSelector::icons() const { return (flags_ & IconsOff) == 0; }

// The row height changes at once, while items already listed keep their look until refresh().
// Turning icons off lifts the 40-pixel limits again.
void ICCProfileSelector::setIcons(bool on)
{
    if (on) {
        combo_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        combo_->setMaximumSize(QWIDGETSIZE_MAX, kIconRowHeight);
        combo_->setMinimumSize(0, kIconRowHeight);
        flags_ &= ~IconsOff;
    } else {
        combo_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        combo_->setMinimumSize(0, 0);
        combo_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        flags_ |= IconsOff;
    }
}

QString ICCProfileSelector::prompt() const { return label_->text(); }

void ICCProfileSelector::setPrompt(const QString& text)
{
    // A hidden label takes no room in the layout, so the combo box gets the width.
    if (text.isEmpty()) {
        label_->hide();
    } else {
        label_->setText(text);
        label_->show();
    }
}
