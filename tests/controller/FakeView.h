// A view for the main window's controller that records what it is told.
#pragma once

#include <algorithm>
#include <chrono>
#include <dirent.h>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <vector>

#include "app/controller/MainForm.h"
#include "platform/SysUtils.h"

namespace plovik::test {

// The window's classes, as the tests of the window name them.
using namespace plovik::app;

class FakeView : public TmFormView {
public:
    std::string Host = "127.0.0.1", Login = "tester", Password = "secret";
    bool Passive = true;
    std::vector<std::string> Statuses;
    std::string ConnectCaption, RemoteCaption, LocalCaption;
    bool Remote = false;
    std::vector<std::string> Remotes;
    int RemoteIndex = -1;
    std::vector<std::string> Files;
    int FileIndex = -1;
    std::string Directory = "/";
    std::string Drive = "/";
    int Refreshes = 0, Closes = 0;
    bool Enabled = true;
    // What the status bar shows beside the status text.
    struct Progress {
        int64_t Done, Total;
        std::string Text;
        std::chrono::steady_clock::time_point At;
    };
    std::vector<Progress> Progresses;
    // The clock a progress is stamped with; the steady clock when none.
    TControllerClock* Clock = nullptr;
    bool ProgressShown = false;
    std::string Outcome;
    bool OutcomeFailure = false;
    bool CancelEnabled = false;
    std::vector<std::string> Log;
    // The questions asked, and the answers given (a deletion is confirmed, an existing
    // file is left to the component's refusal, unless a test says otherwise).
    std::vector<std::string> Questions;
    bool ConfirmAnswer = true;
    TExistingChoice ExistingAnswer = ecCancel;
    bool ResumeOffered = false;
    // The questions before a login in clear text, and the answer (sent, as most tests
    // log in to servers without TLS).
    std::vector<std::string> PlainLoginQuestions;
    bool PlainLoginAnswer = true;
    std::function<void()> OnPlainLogin;
    int32_t KeepAliveMs = 0;
    int IdleDescriptor = -1;
    // Runs at every pump of waiting messages.
    std::function<void()> OnPump;
    TmForm* Form = nullptr;

    std::string EditText(TEditField AField) override
    {
        return AField == efHost ? Host : AField == efLogin ? Login : Password;
    }
    void SetConnectCaption(const std::string& ACaption) override { ConnectCaption = ACaption; }
    void SetStatusText(const std::string& AText) override { Statuses.push_back(AText); }
    bool PassiveChecked() override { return Passive; }
    void CloseWindow() override
    {
        if (Form == nullptr || Form->CloseQuery())
            ++Closes;
    }
    void ProcessMessages() override
    {
        if (OnPump)
            OnPump();
    }
    bool RemoteDown() override { return Remote; }
    void SetRemoteDown(bool ADown) override { Remote = ADown; }
    void SetRemoteCaption(const std::string& ACaption) override { RemoteCaption = ACaption; }
    void SetLocalCaption(const std::string& ACaption) override { LocalCaption = ACaption; }
    void SetRemoteItems(const std::vector<std::string>& AItems) override
    {
        Remotes = AItems;
        RemoteIndex = -1;
    }
    int RemoteItemIndex() override { return RemoteIndex; }
    std::vector<std::string> LocalItems() override { return Files; }
    int LocalItemIndex() override { return FileIndex; }
    std::string LocalDirectory() override { return Directory; }
    std::string LocalDrive() override { return Drive; }
    void RefreshLocalList() override
    {
        ++Refreshes;
        Files.clear();
        if (DIR* d = ::opendir(Directory.c_str())) {
            while (dirent* e = ::readdir(d)) {
                std::string name = e->d_name;
                if (name != "." && name != ".." && FileExists(Directory + "/" + name))
                    Files.push_back(name);
            }
            ::closedir(d);
        }
        std::sort(Files.begin(), Files.end(), [](const std::string& A, const std::string& B) { return CompareText(A, B) < 0; });
        FileIndex = -1;
        if (Form != nullptr)
            Form->lListChange();
    }
    void SetCommandsEnabled(bool AEnabled) override { Enabled = AEnabled; }
    void SetEditText(TEditField AField, const std::string& AText) override
    {
        (AField == efHost ? Host : AField == efLogin ? Login : Password) = AText;
    }
    void SelectRemoteItem(int AIndex) override
    {
        RemoteIndex = AIndex;
        Remote = true;
    }
    // The entries marked as directories, by text.
    std::vector<std::string> Directories;
    void MarkRemoteDirectories(const std::vector<bool>& AMarks) override
    {
        Directories.clear();
        for (size_t i = 0; i < AMarks.size() && i < Remotes.size(); ++i)
            if (AMarks[i])
                Directories.push_back(Remotes[i]);
    }
    void ShowProgress(int64_t ADone, int64_t ATotal, const std::string& AText) override
    {
        Progresses.push_back({ADone, ATotal, AText, Clock != nullptr ? Clock->Now() : std::chrono::steady_clock::now()});
        ProgressShown = true;
    }
    void HideProgress() override { ProgressShown = false; }
    void SetOutcome(const std::string& AText, bool AFailure) override
    {
        Outcome = AText;
        OutcomeFailure = AFailure;
    }
    void SetCancelEnabled(bool AEnabled) override { CancelEnabled = AEnabled; }
    void AppendLog(const std::string& ALine) override { Log.push_back(ALine); }
    // The captions of the deletion questions, beside Questions.
    std::vector<std::string> DeleteCaptions;
    bool ConfirmDelete(const std::string& AQuestion, const std::string& ACaption) override
    {
        Questions.push_back(AQuestion);
        DeleteCaptions.push_back(ACaption);
        return ConfirmAnswer;
    }
    TExistingChoice AskExisting(const std::string& AQuestion, bool ACanResume) override
    {
        Questions.push_back(AQuestion);
        ResumeOffered = ACanResume;
        return ExistingAnswer;
    }
    bool AskPlainLogin(const std::string& AQuestion) override
    {
        PlainLoginQuestions.push_back(AQuestion);
        if (OnPlainLogin)
            OnPlainLogin();
        return PlainLoginAnswer;
    }
    // Local files marked as incomplete (full paths).
    std::vector<std::string> Incomplete;
    void MarkIncompleteFile(const std::string& APath, bool AIncomplete) override
    {
        Incomplete.erase(std::remove(Incomplete.begin(), Incomplete.end(), APath), Incomplete.end());
        if (AIncomplete)
            Incomplete.push_back(APath);
    }
    void SetKeepAliveTimer(int32_t AMilliseconds) override { KeepAliveMs = AMilliseconds; }
    void WatchIdleConnection(int ADescriptor) override { IdleDescriptor = ADescriptor; }

    // Opens a directory as the local pane does: the file list follows, then lDirListChange.
    bool OpenLocalDirectory(const std::string& ADirectory) override
    {
        struct stat st {};
        if (::stat(ADirectory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return false;
        Directory = ADirectory;
        RefreshLocalList();
        if (Form != nullptr)
            Form->lDirListChange();
        return true;
    }
    // Pane tools: the comparison's marks, the edit timer, the upload question and its
    // answer, the clipboard, the properties shown and what the test does in the dialog.
    TCompareMarks RemoteMarks, LocalMarks;
    int Comparisons = 0;
    bool CompareChecked = false;
    int32_t EditWatchMs = 0;
    std::vector<std::string> UploadQuestions;
    bool UploadAnswer = true;
    std::string Clipboard;
    std::vector<TEntryProperties> Properties;
    std::function<void(const TModeChanger&)> InProperties;
    void ShowComparison(const TCompareMarks& ARemote, const TCompareMarks& ALocal) override
    {
        RemoteMarks = ARemote;
        LocalMarks = ALocal;
        ++Comparisons;
    }
    void SetCompareChecked(bool AOn) override { CompareChecked = AOn; }
    void SetEditWatchTimer(int32_t AMilliseconds) override { EditWatchMs = AMilliseconds; }
    bool AskUploadChanged(const std::string& AQuestion) override
    {
        UploadQuestions.push_back(AQuestion);
        return UploadAnswer;
    }
    void SetClipboardText(const std::string& AText) override { Clipboard = AText; }
    void ShowProperties(const TEntryProperties& AProperties, const TModeChanger& AChange) override
    {
        Properties.push_back(AProperties);
        if (InProperties)
            InProperties(AChange);
    }
    // The window's thread: what the queue's workers hand to it waits here until the test
    // pumps it (on the test's thread, the window's thread of these tests).
    std::mutex TasksLock;
    std::deque<std::function<void()>> Tasks;
    void PostToWindow(std::function<void()> ATask) override
    {
        std::lock_guard<std::mutex> lock(TasksLock);
        Tasks.push_back(std::move(ATask));
    }
    // Runs the tasks waiting now; false when there were none.
    bool RunTasks()
    {
        std::deque<std::function<void()>> tasks;
        {
            std::lock_guard<std::mutex> lock(TasksLock);
            tasks.swap(Tasks);
        }
        for (auto& task : tasks)
            task();
        return !tasks.empty();
    }
    // Runs tasks as they come until ADone holds; false when ATimeoutMs passed first.
    template <class F>
    bool PumpUntil(F ADone, int ATimeoutMs = 30000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
        while (!ADone()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            if (!RunTasks())
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    // Runs the queue's tasks until nothing waits or runs in it any more and its last
    // reports have been taken; false when ATimeoutMs passed first.
    bool FinishQueue(int ATimeoutMs = 60000)
    {
        return PumpUntil([this] { return !Form->Queue().HasWork(); }, ATimeoutMs) &&
               PumpUntil([this] { return !RunTasks(); }, ATimeoutMs);
    }
    std::string QueueTotals;
    int QueueChanges = 0;
    void QueueChanged(const std::string& ATotals) override
    {
        QueueTotals = ATotals;
        ++QueueChanges;
    }
    // The queue's questions, their "for all" answer, and the answer at the close.
    std::vector<std::string> QueueQuestions;
    bool ExistingForAll = false;
    std::function<void()> OnQueueQuestion;
    TExistingChoice AskQueueExisting(const std::string& AQuestion, bool ACanResume, bool& VForAll) override
    {
        QueueQuestions.push_back(AQuestion);
        ResumeOffered = ACanResume;
        if (OnQueueQuestion)
            OnQueueQuestion();
        VForAll = ExistingForAll;
        return ExistingAnswer;
    }
    std::vector<std::string> CloseQuestions;
    TCloseChoice CloseAnswer = ccSave;
    TCloseChoice AskCloseWithQueue(const std::string& AQuestion) override
    {
        CloseQuestions.push_back(AQuestion);
        return CloseAnswer;
    }
    std::vector<std::string> SavedQueueQuestions;
    bool SavedQueueAnswer = true;
    bool AskSavedQueue(const std::string& AQuestion) override
    {
        SavedQueueQuestions.push_back(AQuestion);
        return SavedQueueAnswer;
    }
    std::string QueuePath;
    std::string QueueFilePath() override { return QueuePath; }

    // Several entries chosen at once (empty: the one selection above).
    std::vector<int> RemoteSelection;
    std::vector<TLocalEntry> LocalChosen;
    std::vector<int> RemoteItemIndexes() override
    {
        return RemoteSelection.empty() ? TmFormView::RemoteItemIndexes() : RemoteSelection;
    }
    std::vector<TLocalEntry> LocalSelection() override
    {
        return LocalChosen.empty() ? TmFormView::LocalSelection() : LocalChosen;
    }
    // Selects remote entries by their texts, in the list's order; a name not listed is
    // left out.
    void SelectRemoteMany(const std::vector<std::string>& ANames)
    {
        RemoteSelection.clear();
        for (size_t i = 0; i < Remotes.size(); ++i)
            if (std::find(ANames.begin(), ANames.end(), Remotes[i]) != ANames.end())
                RemoteSelection.push_back(static_cast<int>(i));
        Remote = true;
    }
    // Selects a remote entry by its text.
    void SelectRemote(const std::string& AName)
    {
        auto it = std::find(Remotes.begin(), Remotes.end(), AName);
        RemoteIndex = it == Remotes.end() ? -1 : static_cast<int>(it - Remotes.begin());
        RemoteSelection.clear();
        Remote = true;
    }
};

} // namespace plovik::test
