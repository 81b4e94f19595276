// The profile chooser: a prompt, a combo box listing built-in profiles and the ICC files of one folder,
// and a folder button. It reports its choice as a profile reference (a '*' name or a file path), keeps
// its folder and choice in a settings store, accepts dropped files and folders, and marks each entry
// with an icon for the profile's version and kind. GUI thread only.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

class QComboBox;
class QDragEnterEvent;
class QDropEvent;
class QLabel;
class QPushButton;
class QSettings;

// One listed profile. It holds texts and flags only, never an open profile handle.
struct ProfileEntry {
    QString name;         // the reference: a '*' name, or the file's path as the folder scan gave it
    QString manufacturer; // profile texts in the chooser's locale; empty when missing
    QString model;
    QString description;  // the combo item's text
    QString copyright;
    bool version4 = false;       // version 4.0 or later
    bool linkOrAbstract = false; // device class 'link' or 'abst'
    bool builtin = false;        // the name begins with '*'
    bool tolvane = false;        // link or abstract whose 'targ' is a CGATS text of sheet type TOLVANE
    bool lutBased = false;       // not a matrix-shaper
    int colorSpace = 0;          // space bit of the data colour space: GRAY 1, RGB 2, CMYK 4, Lab 8, else 0
    int pcs = 0;                 // the same mapping applied to the PCS ('XYZ ' gives 0)
};

class ICCProfileSelector : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool showDir READ showDir WRITE setShowDir)
    Q_PROPERTY(bool icons READ icons WRITE setIcons)
    Q_PROPERTY(int pclass READ pclass WRITE setPClass)
    Q_PROPERTY(int space READ space WRITE setSpace)
    Q_PROPERTY(QString prompt READ prompt WRITE setPrompt)
    Q_PROPERTY(QStringList builtins READ builtins WRITE setBuiltins)
public:
    // Class mask bits: 1 'prtr', 2 'scnr', 4 'abst', 8 'spac', 16 'mntr'. Space mask bits: 1 GRAY, 2 RGB,
    // 4 CMYK, 8 Lab. A profile of any other class or space is never listed.
    enum { ClassPrinter = 1, ClassScanner = 2, ClassAbstract = 4, ClassColorSpace = 8, ClassMonitor = 16 };
    enum { SpaceGray = 1, SpaceRGB = 2, SpaceCMYK = 4, SpaceLab = 8 };
    // Option bits: IconsOff leaves the items without icons at the next refresh(); DirHidden records that
    // the folder button is hidden.
    enum : unsigned { IconsOff = 4, DirHidden = 8 };

    // The list stays empty until refresh() or setSettings().
    ICCProfileSelector(int pclass, int space, const QString& prompt, const QList<QString>& builtins, unsigned flags,
                       QWidget* parent);
    // Everything listed (masks 31), no prompt, the stock profiles as builtins, icons on.
    explicit ICCProfileSelector(QWidget* parent = nullptr);

    // Rebuilds the list from the builtins and the folder, under a wait cursor, and reports the choice.
    void refresh();

    // The selected entry's name (full path or '*' name); empty when nothing is selected.
    QString fileName() const;
    // The selected entry's '*' name, or its file name without the folder; empty when nothing is selected.
    QString currentProfile() const;
    // Selects a reference: a '*' name (any case), a file of the folder by relative name, or an absolute
    // path (which switches the folder). False when nothing matched.
    bool setCurrentProfile(const QString& ref);
    // Makes dir the folder and selects profile in it; false, with nothing changed, when the profile does
    // not open or is not one the masks let through. Empty texts stand for the current folder and "*srgb".
    bool loadDirAndProfile(QString dir, QString profile);
    // The index of the entry the reference names, or -1. '*' names are compared without regard to case;
    // files are compared as canonical paths, so two names differing only in case stay apart.
    int searchProfile(const QString& ref) const;
    // The combo box's tooltip: the description, and for files the copyright and the path.
    QString getInfoStr() const;
    QString description() const;
    QString copyright() const;
    bool hasIntents() const;
    int colorSpace() const;

    // Binds the store and loads the folder and profile kept under the keys.
    bool setSettings(QSettings* settings, const QString& dirKey, const QString& profileKey);
    // Writes currentProfile() under the profile key.
    void save();

    // Append one entry; used by refresh().
    void addBypass();
    void addUser();
    void addOneProfile(void* profile, const QString& name);

    bool showDir() const;
    void setShowDir(bool show);
    bool icons() const;
    void setIcons(bool on);
    int pclass() const { return pclass_; }
    void setPClass(int mask) { pclass_ = mask; }
    int space() const { return space_; }
    void setSpace(int mask) { space_ = mask; }
    QString prompt() const;
    void setPrompt(const QString& text);
    QStringList builtins() const { return builtins_; }
    void setBuiltins(const QList<QString>& refs) { builtins_ = refs; }

signals:
    void valueChanged();

public slots:
    void selectDirectory();
    void slotValueChanged();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // The entry the combo box shows, or nullptr when nothing is selected.
    const ProfileEntry* current() const;
    // Whether the profile's class and data colour space are in the masks.
    bool passes(void* profile) const;
    // The second half of selectDirectory(): takes the chosen file as the folder and profile.
    void useChosenFile(const QString& path);

    QLabel* label_;
    QPushButton* dirButton_;
    QString directory_;
    int space_;
    int pclass_;
    QString country_ = QStringLiteral("US");
    QString language_ = QStringLiteral("en");
    QList<ProfileEntry> entries_;
    QStringList builtins_;
    QComboBox* combo_;
    unsigned flags_;
    QSettings* settings_ = nullptr;
    QString dirKey_;
    QString profileKey_;
};
