#include "app/qt/KeyringPasswordStore.h"

#include <QEventLoop>
#include <QTimer>
#include <memory>
#include <qt6keychain/keychain.h>

#include "app/qt/QtText.h"

namespace plovik::app {

namespace {

// What a finished job said, taken before the job deletes itself.
struct TAnswer {
    bool Finished = false;
    QKeychain::Error Error = QKeychain::NoError;
    QString ErrorText;
    QByteArray Data;
};

// Starts AJob and runs the window's events until it has finished (or the time-out).
TPasswordReply Run(QKeychain::Job* AJob, const std::string& AKey)
{
    auto answer = std::make_shared<TAnswer>();
    QEventLoop loop;
    // Never the library's fallback to a plain-text file.
    AJob->setInsecureFallback(false);
    AJob->setAutoDelete(true);
    AJob->setKey(ToQ(AKey));
    QObject::connect(AJob, &QKeychain::Job::finished, &loop, [answer, &loop](QKeychain::Job* AFinished) {
        answer->Finished = true;
        answer->Error = AFinished->error();
        answer->ErrorText = AFinished->errorString();
        if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(AFinished))
            answer->Data = read->textData().toUtf8();
        loop.quit();
    });
    QTimer::singleShot(TKeyringPasswordStore::AnswerTimeout, &loop, &QEventLoop::quit);
    AJob->start();
    if (!answer->Finished)
        loop.exec();
    TPasswordReply reply;
    if (!answer->Finished) {
        // The job deletes itself when the keyring answers at last.
        QObject::disconnect(AJob, nullptr, &loop, nullptr);
        reply.Status = psUnavailable;
        reply.Detail = "no answer from the keyring";
        return reply;
    }
    switch (answer->Error) {
    case QKeychain::NoError:
        reply.Status = psDone;
        reply.Password = FromBytes(answer->Data);
        break;
    case QKeychain::EntryNotFound:
        reply.Status = psNotFound;
        break;
    default:
        reply.Status = psUnavailable;
        reply.Detail = FromQ(answer->ErrorText);
        break;
    }
    // The copy of the secret in the answer goes at once.
    answer->Data.fill('\0');
    return reply;
}

} // namespace

TKeyringPasswordStore::TKeyringPasswordStore(const std::string& AService) : FService(AService) {}

TPasswordReply TKeyringPasswordStore::ReadPassword(const std::string& AKey)
{
    return Run(new QKeychain::ReadPasswordJob(ToQ(FService)), AKey);
}

TPasswordReply TKeyringPasswordStore::WritePassword(const std::string& AKey, const std::string& APassword)
{
    auto* job = new QKeychain::WritePasswordJob(ToQ(FService));
    // As text: other keyring tools show it as it was typed.
    job->setTextData(ToQ(APassword));
    return Run(job, AKey);
}

TPasswordReply TKeyringPasswordStore::DeletePassword(const std::string& AKey)
{
    return Run(new QKeychain::DeletePasswordJob(ToQ(FService)), AKey);
}

} // namespace plovik::app
