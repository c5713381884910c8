#include "WindowPinPrompt.h"

#include "RecordingDialogs.h"

#include <QWidget>
#include <QtTest>

#include <atomic>
#include <thread>

namespace {

const TPinRequest CRequest{QStringLiteral("Token Norvasign"),
                           QStringLiteral("EMPRESA TOKEN LTDA:98765432000155"),
                           QStringLiteral("Atenção: última tentativa.")};

} // namespace

// The prompt as a connection thread uses it: the box opens on the window's thread.
class WindowPinPromptTest final : public QObject {
    Q_OBJECT

private:
    // Asks from a thread of its own while this thread serves the window's events.
    static void askFromAnotherThread(TWindowPinPrompt& APrompt, std::optional<QString>& AAnswer) {
        std::atomic<bool> done{false};
        std::thread asker([&] {
            AAnswer = APrompt.askPin(CRequest);
            done = true;
        });
        // Joined in any case: the prompt gives up by itself after its time-out.
        const auto join = qScopeGuard([&asker] { asker.join(); });
        QTRY_VERIFY_WITH_TIMEOUT(done.load(), 10000);
    }

private slots:
    void answersWithTheHiddenInput_data() {
        QTest::addColumn<std::optional<QString>>("input");
        QTest::newRow("pin") << std::optional<QString>(QStringLiteral("4321"));
        QTest::newRow("cancelled") << std::optional<QString>();
    }

    void answersWithTheHiddenInput() {
        QFETCH(std::optional<QString>, input);
        QWidget window;
        TRecordingDialogs dialogs;
        dialogs.setNextInput(input);
        TWindowPinPrompt prompt(window, dialogs);
        std::optional<QString> answer;
        askFromAnotherThread(prompt, answer);
        QCOMPARE(answer, input);
        QCOMPARE(dialogs.shown(),
                 QList<TShownBox>({{TBoxKind::bkPassword, TWindowPinPrompt::caption(),
                                    QStringLiteral("Informe o PIN do token \"Token Norvasign\" "
                                                   "para assinar com o certificado \"EMPRESA "
                                                   "TOKEN LTDA:98765432000155\".\rAtenção: "
                                                   "última tentativa."),
                                    QString()}}));
    }

    // A window that does not answer in time is a cancel, and its box never opens late.
    void timesOutWithoutAnswer() {
        QWidget window;
        TRecordingDialogs dialogs;
        dialogs.setNextInput(QStringLiteral("4321"));
        TWindowPinPrompt prompt(window, dialogs, std::chrono::milliseconds(100));
        std::optional<QString> answer = QStringLiteral("unset");
        std::thread asker([&] { answer = prompt.askPin(CRequest); });
        asker.join();
        QCOMPARE(answer, std::optional<QString>());
        QCoreApplication::processEvents();
        QVERIFY(dialogs.shown().isEmpty());
    }

    void windowGoneIsACancel() {
        TRecordingDialogs dialogs;
        auto window = std::make_unique<QWidget>();
        TWindowPinPrompt prompt(*window, dialogs);
        window.reset();
        QCOMPARE(prompt.askPin(CRequest), std::optional<QString>());
        QVERIFY(dialogs.shown().isEmpty());
    }
};

QTEST_MAIN(WindowPinPromptTest)
#include "WindowPinPromptTest.moc"
