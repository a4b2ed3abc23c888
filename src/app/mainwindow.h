#pragma once
// The one main window: root folders, categories, the animation browser with
// its preview and playback, and the packing controls.

#include "ui_mainwindow.h"

#include "editmarks.h"
#include "untouchedview.h"

#include <QIcon>
#include <QList>
#include <QMainWindow>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

namespace mq {
struct PackReport;
class LivePack;
} // namespace mq
namespace mq::backups {
struct Entry;
}

class PlaybackControls;
class QAction;
class QFileSystemWatcher;
class QMenu;
class QListWidgetItem;
class QTimer;

class MainWindow : public QMainWindow, public Ui_MainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // The relative path last handed to updatePreview.
    const QString &lastPreviewPath() const { return m_lastPreviewPath; }
    // True while a playback timer chain runs.
    bool isPlaying() const { return m_chainRunning; }
    // Playback steps run so far (each run of frameTimer).
    int playbackSteps() const { return m_playbackSteps; }
    // Edited-sprite marks against the vanilla record.
    EditMarks &editMarks() { return m_edits; }
    // The preview's magnification: a step of 1, 2, 3, 4, 6, 8, 12 or 16, or
    // the whole factor Fit chose.
    int zoomFactor() const;
    // Shows the preview at factor and names it in the status bar.
    void setZoom(int factor);
    // The largest whole factor at which the sprite on show fits the preview.
    int fitZoom() const;
    // Speed, frame steps, Loop and the onion skin (playbackcontrols.h).
    PlaybackControls &playbackControls() { return *m_playback; }

signals:
    // Emitted by updatePreview with the relative path it showed.
    void previewShown(const QString &relativePath);

public slots:
    // Root folders, categories and saved state.
    void addJSON();
    void removeJSON();
    void loadCategories();
    void enableCategory();
    void disableCategory();
    void updateEnabled();
    void loadAnimations();
    void updateSavedState();
    void recoverSavedState();

    // Animation browser and playback (browser.cpp).
    void filterAnimations();
    void animationChanged(QListWidgetItem *current, QListWidgetItem *previous);
    void spriteChanged(QListWidgetItem *current, QListWidgetItem *previous);
    void updatePreview(const QString &path);
    void playAnimation();
    void updateAutoplay(int value);
    void frameTimer();

    // Output folder and packing (packing.cpp).
    void packSprites();
    // Only the categories holding an edited, new, missing or unreadable
    // sprite against the vanilla record.
    void packEditedOnly();
    // Every enabled category, whatever the output folder's manifest says.
    void repackEverything();
    void chooseOutFolder();
    void updateOutputPath(const QString &newPath);
    // Pack > Pack on Save: every save under the roots repacks its
    // categories, one Info line each pack.
    void setPackOnSave(bool on);

    // Duplicate Sprite Manager (duplicateactions.cpp).
    void duplicateWizard();
    void animationDuplicates();

    // Folders from outside (command line, a second start, Open Recent): each
    // a root folder or a dump folder holding root folders, added without
    // questions, then the categories are loaded.
    void openFolders(const QStringList &folders);

    // Undo (undo.cpp): the newest backup a Select Main Copy or Autoreplace
    // All of this window made, not yet put back; and every backup, listed.
    void undoLastChange();
    void showBackups();

    // Reads the state of every loaded sprite file again (marks, tooltips, the
    // summary line, the preview) without reloading the categories.
    void refresh();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    // Add's checks for one picked or dropped folder; a folder holding root
    // folders offers to add each of them.
    void addChosenFolder(const QString &chosen);
    void setupMenus();
    void rememberBackupsBefore();
    // Puts a backup back after a confirmation naming its files; false when
    // declined or not every file came back.
    bool restoreBackup(const mq::backups::Entry &entry, const QString &title);
    // File > Record Untouched Dump... (recorddump.cpp)
    void recordUntouchedDump();
    // File > Export Animation... (exportanimation.cpp): the animation on
    // show at the preview's zoom and the chosen speed.
    void exportAnimation();
    // The untouched copy (untouched.cpp): offered once the record is written,
    // shown in the preview, reverted to from a frame's menu.
    void offerUntouchedCopy(const QList<mq::vanilla::SpriteRef> &sprites);
    const mq::vanilla::Record *untouchedRecord() const;
    QPixmap untouchedPreview(const QString &path, const QPixmap &current);
    bool untouchedKey(QObject *watched, QEvent *event);
    void updateUntouchedActions();
    void setCompare(bool on);
    void addUntouchedEntries(QMenu &menu, const QString &fullPath);
    void revertToUntouched(const QString &fullPath);
    // The frames of the animation on show, marked afresh, and the preview.
    void refreshFrames();
    void watchFrames();
    void stepZoom(int steps);
    enum class PackScope { All, EditedOnly, Everything };
    void pack(PackScope scope);
    // Pack Edited Only's record check; false, with the reason shown, when
    // edited sprites cannot be told.
    bool vanillaRecordReady();
    // False when a duplicate group is incomplete and the user chose not to
    // pack.
    bool duplicatesConfirmed();
    // The run's last line, and a box for a failed write or problems.
    void reportPacked(const mq::PackReport &report, const QStringList &problems, int atlases, int total);
    // Leaves enabled only the categories with a change against the vanilla
    // record; false when there is no usable record.
    bool keepEditedCategories();
    // Pack on Save: (re)watches the loaded roots' folders when it is on.
    void watchSavesForPacking();
    void packSaved(const QStringList &categories);
    bool addRootFolder(const QString &chosen);
    void appendInfo(const QString &line);
    void appendInfoNow(const QString &line); // appends and repaints at once
    void warn(const QString &title, const QString &explanation);
    // The first lines of a long list for a warning box, the rest counted.
    QString problemLines(const QStringList &problems) const;
    void setCategoriesEnabled(bool enabled);
    void showAnimations(const QStringList &animations);
    void showEditSummary();
    void scheduleFrame();
    // Actions do their file work on a worker while the window keeps
    // answering. One started meanwhile (by a timer) must not run inside it:
    // true, with the action tried again shortly, while that work runs.
    bool waitsForWork(const std::function<void()> &action);

    QIcon m_checkIcon;
    QIcon m_crossIcon;
    // Table rows of the current animation, one per sprite list row.
    QList<int> m_frameRows;
    QString m_lastPreviewPath;
    bool m_chainRunning = false;
    int m_playbackSteps = 0;
    int m_zoom = 1;
    QSize m_previewSize;           // the file's own size of the sprite on show
    QLabel *m_zoomLabel = nullptr; // in the status bar
    PlaybackControls *m_playback = nullptr;
    // The folders and files of the animation on show, so a frame saved by an
    // image editor shows without any action.
    QFileSystemWatcher *m_watcher = nullptr;
    QTimer *m_watchDelay = nullptr;
    // Off when an unreadable state file could not be moved aside, so it is
    // never overwritten.
    bool m_stateWritable = true;
    EditMarks m_edits;
    bool m_packing = false;                   // inside pack or packSaved
    std::shared_ptr<mq::LivePack> m_livePack; // while Pack on Save is on
    UntouchedView m_untouched;
    QAction *m_compareAction = nullptr;
    // Backups there before this window started, and those it put back.
    QSet<QString> m_backupsBefore;
    QSet<QString> m_undone;
};

// The one main window; warning boxes use it as their parent.
extern MainWindow *window;
