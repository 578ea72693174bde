// What the tests of saved sites and of the proxy share: a keyring in memory, the fake
// view with the sites' questions, a window with its sites in a temporary file, and
// settings in memory.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "app/controller/MainForm.h"
#include "app/controller/Sites.h"
#include "tests/controller/FakeView.h"
#include "tests/support/RealServers.h"

namespace plovik::test {

// A keyring in memory; without Available it answers as a session without one does.
class FakePasswordStore : public TPasswordStore {
public:
    std::map<std::string, std::string> Entries;
    bool Available = true;
    int Reads = 0, Writes = 0;

    TPasswordReply ReadPassword(const std::string& AKey) override
    {
        ++Reads;
        if (!Available)
            return {psUnavailable, "", "no keyring"};
        const auto it = Entries.find(AKey);
        return it == Entries.end() ? TPasswordReply{psNotFound, "", ""} : TPasswordReply{psDone, it->second, ""};
    }
    TPasswordReply WritePassword(const std::string& AKey, const std::string& APassword) override
    {
        ++Writes;
        if (!Available)
            return {psUnavailable, "", "no keyring"};
        Entries[AKey] = APassword;
        return {psDone, "", ""};
    }
    TPasswordReply DeletePassword(const std::string& AKey) override
    {
        if (!Available)
            return {psUnavailable, "", "no keyring"};
        return {Entries.erase(AKey) != 0 ? psDone : psNotFound, "", ""};
    }
};

// The fake view, with the questions of the saved sites.
class SitesView : public FakeView {
public:
    std::vector<std::string> PasswordQuestions;
    std::string PasswordAnswer = "typed-pass";
    bool PasswordGiven = true;
    std::vector<std::string> Notes;
    std::vector<std::pair<std::string, std::string>> Recent;
    std::string SiteName;

    void SetPassiveChecked(bool APassive) override { Passive = APassive; }
    bool AskPassword(const std::string& AQuestion, std::string& VPassword) override
    {
        PasswordQuestions.push_back(AQuestion);
        VPassword = PasswordAnswer;
        return PasswordGiven;
    }
    void ShowNote(const std::string& ACaption, const std::string& AText) override { Notes.push_back(ACaption + ": " + AText); }
    void ShowRecentSites(const std::vector<std::pair<std::string, std::string>>& ASites) override { Recent = ASites; }
    bool AskName(const std::string&, const std::string&, std::string& VText) override
    {
        if (!SiteName.empty())
            VText = SiteName;
        return true;
    }
};

// The window's settings in memory.
struct MemorySettings : TSettingsStore {
    std::map<std::string, std::string> Values;
    std::string ReadValue(const std::string& AKey) override
    {
        const auto it = Values.find(AKey);
        return it == Values.end() ? std::string() : it->second;
    }
    void WriteValue(const std::string& AKey, const std::string& AValue) override { Values[AKey] = AValue; }
};

// A window with its sites in a file of a temporary directory.
struct SitesWindow {
    TempDir Dir;
    SitesView View;
    FakePasswordStore Passwords;
    TSiteBook Book{Dir.File("sites.json")};
    TmForm Form{&View};
    SitesWindow()
    {
        View.Form = &Form;
        View.Host = View.Login = View.Password = "";
        Form.idFTP()->SetReadTimeout(10000);
        Form.SetSites(&Book, &Passwords);
    }
    // A site of the scripted server's port, with its password kept.
    std::string AddSite(int APort, TSiteProtocol AProtocol = spFTPTLSIfOffered, const std::string& APassword = "kept-pass")
    {
        TSite site;
        site.Name = "Test";
        site.Host = "127.0.0.1";
        site.Port = APort;
        site.Protocol = AProtocol;
        site.Login = "tester";
        TSiteList list = Book.List();
        const std::string id = list.AddSite(site);
        Book.Replace(list);
        if (!APassword.empty())
            Passwords.Entries[TSiteBook::PasswordKey(id)] = APassword;
        return id;
    }
    std::string FileBytes() { return ReadFileBytes(Dir.File("sites.json")); }
};

} // namespace plovik::test
