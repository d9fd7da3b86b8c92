/*
 * Checks how the colour scheme and the reduced-effect flags are chosen. preferredColorScheme maps
 * the stored appearance text either to a forced scheme or to none, meaning follow the desktop.
 * Appearance combines AppSettings with DesktopSettings and works out dark again when either one
 * changes. Each test builds its settings from a fresh ini file in a temporary folder, so no test
 * sees another's values. The cases fix three rules: only exact lowercase words choose a scheme, a
 * missing key reads as dark, and stored reduce flags win over the desktop's.
 */
#include "Data/AppSettings.h"
#include "UI/Appearance.h"
#include "UI/DesktopSettings.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

class tst_Appearance : public QObject
{
    Q_OBJECT

private slots:
    void schemeRule_data();
    void schemeRule();
    void missingSettingIsDark();
    void systemFollowsTheDesktop();
    void settingChangeAppliesAtOnce();
    void settingsPersistAndNotifyOnRealChange();
    void reducedFormsFromSettingsThenDesktop_data();
    void reducedFormsFromSettingsThenDesktop();

private:
    // Writes the given text to a new numbered file such as settings-1.ini or settings-2.ini, so
    // each call gets its own path even within one test. With no argument the file is empty, which
    // is how the missing-setting cases are made.
    QString iniFile(const QString &contents = {})
    {
        const QString path = m_dir.filePath(QStringLiteral("settings-%1.ini").arg(++m_files));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(contents.toUtf8());
        return path;
    }

    QTemporaryDir m_dir;
    // Counter behind the file names; it is pre-incremented, so the first file is numbered 1.
    int m_files = 0;
};

void tst_Appearance::schemeRule_data()
{
    QTest::addColumn<QString>("appearance");
    QTest::addColumn<int>("scheme"); // -1: follow the desktop

    // The match is exact and case-sensitive. Any text other than the three lowercase words,
    // including a capital or a trailing space, falls back to dark rather than following the
    // desktop.
    QTest::newRow("dark") << "dark" << int(ColorScheme::Dark);
    QTest::newRow("light") << "light" << int(ColorScheme::Light);
    QTest::newRow("system") << "system" << -1;
    QTest::newRow("capital Light is dark") << "Light" << int(ColorScheme::Dark);
    QTest::newRow("capital System is dark") << "System" << int(ColorScheme::Dark);
    QTest::newRow("empty is dark") << "" << int(ColorScheme::Dark);
    QTest::newRow("other text is dark") << "auto" << int(ColorScheme::Dark);
    QTest::newRow("light with a space is dark") << "light " << int(ColorScheme::Dark);
}

void tst_Appearance::schemeRule()
{
    QFETCH(QString, appearance);
    QFETCH(int, scheme);
    // An empty optional means follow the desktop; mapping it to -1 lets one int column cover all
    // three outcomes.
    const auto preferred = preferredColorScheme(appearance);
    QCOMPARE(preferred ? int(*preferred) : -1, scheme);
}

void tst_Appearance::missingSettingIsDark()
{
    // An empty file gives the defaults, appearance dark and autoNext on. The desktop is set to
    // light to show that dark is forced by the default, not taken from the desktop.
    AppSettings settings(iniFile());
    QCOMPARE(settings.appearance(), QStringLiteral("dark"));
    QVERIFY(settings.autoNext());
    DesktopSettings desktop;
    desktop.setPrefersDark(false);
    Appearance appearance(&settings, &desktop);
    QVERIFY(appearance.dark());
}

void tst_Appearance::systemFollowsTheDesktop()
{
    AppSettings settings(iniFile(QStringLiteral("[General]\nappearance=system\n")));
    DesktopSettings desktop;
    desktop.setPrefersDark(false);
    Appearance appearance(&settings, &desktop);
    QVERIFY(!appearance.dark());

    // The spy starts after construction, so the first evaluation is not counted; one desktop flip
    // must give exactly one emission.
    QSignalSpy changed(&appearance, &Appearance::darkChanged);
    desktop.setPrefersDark(true);
    QVERIFY(appearance.dark());
    QCOMPARE(changed.count(), 1);

    // A forced scheme ignores the desktop.
    settings.setAppearance(QStringLiteral("light"));
    // With light forced, flipping the desktop both ways must leave dark false.
    desktop.setPrefersDark(false);
    desktop.setPrefersDark(true);
    QVERIFY(!appearance.dark());
}

void tst_Appearance::settingChangeAppliesAtOnce()
{
    AppSettings settings(iniFile());
    DesktopSettings desktop;
    Appearance appearance(&settings, &desktop);
    QSignalSpy changed(&appearance, &Appearance::darkChanged);

    // light switches to light. Light with a capital is not a recognised word, so it falls back to
    // dark. Each switch emits darkChanged once, giving two.
    settings.setAppearance(QStringLiteral("light"));
    QVERIFY(!appearance.dark());
    settings.setAppearance(QStringLiteral("Light"));
    QVERIFY(appearance.dark());
    QCOMPARE(changed.count(), 2);
}

void tst_Appearance::settingsPersistAndNotifyOnRealChange()
{
    // The block scope destroys the first AppSettings before reopening, so the second instance
    // reads what the first wrote to the same path.
    const QString path = iniFile();
    {
        AppSettings settings(path);
        QSignalSpy appearance(&settings, &AppSettings::appearanceChanged);
        QSignalSpy autoNext(&settings, &AppSettings::autoNextChanged);
        settings.setAppearance(QStringLiteral("dark")); // the default: no change
        settings.setAppearance(QStringLiteral("system"));
        settings.setAutoNext(true);
        // setAutoNext(true) matches the default and emits nothing; only the change to false
        // counts.
        settings.setAutoNext(false);
        QCOMPARE(appearance.count(), 1);
        QCOMPARE(autoNext.count(), 1);
    }
    AppSettings reopened(path);
    QCOMPARE(reopened.appearance(), QStringLiteral("system"));
    QVERIFY(!reopened.autoNext());
}

void tst_Appearance::reducedFormsFromSettingsThenDesktop_data()
{
    QTest::addColumn<QString>("ini");
    QTest::addColumn<int>("desktopMotion"); // -1 unknown, 0 off, 1 reduce
    QTest::addColumn<bool>("reduceMotion");
    QTest::addColumn<bool>("reduceTransparency");

    // When the ini is silent the desktop value is used, with unknown meaning off. A stored value,
    // even false, overrides the desktop.
    QTest::newRow("nothing anywhere") << "" << -1 << false << false;
    QTest::newRow("desktop asks for less motion") << "" << 1 << true << false;
    QTest::newRow("settings win over the desktop")
        << "[General]\nreduceMotion=false\nreduceTransparency=true\n" << 1 << false << true;
    QTest::newRow("settings alone") << "[General]\nreduceMotion=true\n" << -1 << true << false;
}

void tst_Appearance::reducedFormsFromSettingsThenDesktop()
{
    QFETCH(QString, ini);
    QFETCH(int, desktopMotion);
    QFETCH(bool, reduceMotion);
    QFETCH(bool, reduceTransparency);

    AppSettings settings(iniFile(ini));
    DesktopSettings desktop;
    // -1 becomes an empty optional, so the desktop reports no preference; 0 and 1 become false and
    // true.
    desktop.setReduceMotion(desktopMotion < 0 ? std::nullopt : std::optional<bool>(desktopMotion == 1));
    Appearance appearance(&settings, &desktop);
    QCOMPARE(appearance.reduceMotion(), reduceMotion);
    QCOMPARE(appearance.reduceTransparency(), reduceTransparency);
}

QTEST_GUILESS_MAIN(tst_Appearance)
#include "tst_Appearance.moc"
