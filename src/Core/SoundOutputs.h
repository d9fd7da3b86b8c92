#pragma once

// SoundOutputs: the sound outputs this machine has, looked up without opening any (opening one
// to see makes its library print its own complaint): a PipeWire or PulseAudio server of this
// session, or an ALSA playback device. The player and the call stack try only those that are
// there, and play without sound on a machine that has none.
//
//   const SoundOutputs outputs = SoundOutputs::probe();
//   mpv_set_option_string(mpv, "ao", outputs.mpvOutputs().toUtf8());   // "null" with none
//
// Header only: the call module, loaded apart from the program, uses it as well.

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QStringList>

struct SoundOutputs
{
    bool pipewire = false;
    bool pulse = false;
    bool alsa = false;

    bool any() const { return pipewire || pulse || alsa; }

    // mpv's "ao" list of them, best first; "null" when there is none.
    QString mpvOutputs() const
    {
        QStringList outputs;
        if (pipewire)
            outputs << QStringLiteral("pipewire");
        if (pulse)
            outputs << QStringLiteral("pulse");
        if (alsa)
            outputs << QStringLiteral("alsa");
        return outputs.isEmpty() ? QStringLiteral("null") : outputs.join(QLatin1Char(','));
    }

    // `runtimeFolder`: the session's XDG_RUNTIME_DIR, where the sound servers' sockets are;
    // `deviceFolder`: where the kernel lists ALSA's devices. A server named by the environment
    // (PIPEWIRE_REMOTE, PULSE_SERVER) counts as there.
    static SoundOutputs probe(const QString &runtimeFolder = qEnvironmentVariable("XDG_RUNTIME_DIR"),
                              const QString &deviceFolder = QStringLiteral("/dev/snd"))
    {
        SoundOutputs outputs;
        const QDir runtime(runtimeFolder);
        const auto socketAt = [&runtime, &runtimeFolder](const QString &name) {
            return !runtimeFolder.isEmpty() && QFileInfo(runtime.filePath(name)).exists();
        };
        outputs.pipewire = qEnvironmentVariableIsSet("PIPEWIRE_REMOTE") || socketAt(QStringLiteral("pipewire-0"));
        outputs.pulse = qEnvironmentVariableIsSet("PULSE_SERVER") || socketAt(QStringLiteral("pulse/native"));
        // Playback devices are pcmC<card>D<device>p.
        const QStringList devices = QDir(deviceFolder).entryList({QStringLiteral("pcmC*D*p")}, QDir::System | QDir::Files);
        outputs.alsa = !devices.isEmpty();
        return outputs;
    }
};
