import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mivora.UI
import Mivora.Calls

// The screen of one call: the other side's video full screen, the own camera as a small mirrored
// preview, the name, status and error, and the call buttons. The call itself is the screen's
// CallController (made here, deleted with the screen); this file only lays out and binds.
// Closing the screen, for whatever reason, ends the call.
Item {
    id: screen
    // The app's; null only in tests of the root view: then there is no call, only the screen.
    readonly property CallEnvironment environment: AppEnvironment.calls
    // The CallRoute to run.
    required property var route
    readonly property CallController model: controller
    signal closeRequested()

    property CallController controller: null

    Component.onCompleted: {
        if (!environment)
            return
        controller = environment.makeController(screen)
        environment.start(controller, route)
    }
    Component.onDestruction: if (controller) controller.finish()

    Rectangle { anchors.fill: parent; color: Ora.background }
    OraGradient {
        anchors.fill: parent
        opacity: 0.2
    }
    CallVideoView {
        objectName: "remote-video"
        anchors.fill: parent
        track: screen.controller ? screen.controller.remoteVideo : null
        visible: track !== null
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 24

        Label {
            objectName: "call-name"
            Layout.fillWidth: true
            Layout.topMargin: 30
            text: screen.route ? screen.route.name : ""
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
            font.pixelSize: 34
            font.bold: true
            color: Ora.label
        }
        Label {
            objectName: "call-status"
            Layout.fillWidth: true
            text: screen.controller ? screen.controller.status : ""
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: 17
            font.weight: Font.DemiBold
            color: Ora.secondaryLabel
        }
        // A remark that is no failure (no microphone): the call goes on.
        Label {
            objectName: "call-notice"
            readonly property string message: screen.controller ? screen.controller.notice : ""
            visible: message.length > 0
            Layout.fillWidth: true
            text: message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: 15
            color: Ora.secondaryLabel
        }
        Label {
            objectName: "call-error"
            readonly property var message: screen.controller ? screen.controller.error : undefined
            visible: message !== undefined && message !== null
            Layout.fillWidth: true
            text: visible ? message : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: 15
            color: Ora.label
            padding: 16
            background: GlassPanel { radius: 24 }
        }
        Item { Layout.fillHeight: true }

        // The own camera at the trailing edge, above the buttons.
        Item {
            visible: preview.track !== null
            Layout.alignment: Qt.AlignRight
            implicitWidth: 110
            implicitHeight: 155
            CallVideoView {
                id: preview
                objectName: "local-video"
                anchors.fill: parent
                track: screen.controller ? screen.controller.localVideo : null
                mirrored: true
                radius: 22
            }
        }

        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            Layout.bottomMargin: 30
            implicitWidth: buttons.implicitWidth + 24
            implicitHeight: buttons.implicitHeight + 24
            radius: height / 2
            color: Ora.reduceTransparency ? Ora.surface : Ora.glass
            border.width: Ora.reduceTransparency ? 0 : 1
            border.color: Ora.glassEdge

            RowLayout {
                id: buttons
                anchors.centerIn: parent
                spacing: 18

                CallButton {
                    objectName: "call-microphone"
                    enabled: screen.controller ? screen.controller.microphoneAvailable : true
                    label: "Микрофон"
                    toggles: true
                    toggled: screen.controller ? screen.controller.muted : false
                    symbol: screen.controller && screen.controller.muted ? "mic.slash.fill" : "mic.fill"
                    onClicked: if (screen.controller) screen.controller.toggleMute()
                }
                CallButton {
                    objectName: "call-speaker"
                    label: "Динамик"
                    toggles: true
                    toggled: screen.controller ? screen.controller.speaker : false
                    symbol: screen.controller && screen.controller.speaker ? "speaker.wave.3.fill" : "speaker.fill"
                    onClicked: if (screen.controller) screen.controller.toggleSpeaker()
                }
                CallButton {
                    objectName: "call-camera"
                    visible: screen.route ? screen.route.video : false
                    label: "Камера"
                    toggles: true
                    toggled: screen.controller ? !screen.controller.cameraEnabled : false
                    symbol: screen.controller && !screen.controller.cameraEnabled ? "video.slash.fill" : "video.fill"
                    onClicked: if (screen.controller) screen.controller.toggleCamera()
                }
                CallButton {
                    objectName: "call-hang-up"
                    label: "Завершить"
                    symbol: "phone.down.fill"
                    fill: Ora.destructive
                    ink: "#ffffff"
                    onClicked: {
                        if (screen.controller)
                            screen.controller.finish()
                        screen.closeRequested()
                    }
                }
            }
        }
        Button {
            objectName: "call-close"
            visible: screen.controller ? screen.controller.ended : false
            Layout.alignment: Qt.AlignHCenter
            padding: 14
            contentItem: Label {
                text: "Закрыть"
                textFormat: Text.PlainText
                font.pixelSize: 17
                font.weight: Font.DemiBold
                color: Ora.label
            }
            background: GlassPanel { radius: height / 2 }
            onClicked: screen.closeRequested()
        }
    }

    // An icon-only round button; its label is its accessible name. A switch (`toggles`) shows its
    // state as the other shade: the label's colour with the window's own for its icon when
    // `toggled` (muted, loudspeaker on, camera off), a quiet fill with the label's colour when not,
    // so both read in either mode.
    component CallButton: AbstractButton {
        id: button
        property string label
        property string symbol
        property bool toggles: false
        property bool toggled: false
        property color fill: toggled ? Ora.label : (Ora.dark ? "#3a3a3c" : "#e5e5ea")
        property color ink: toggled ? Ora.background : Ora.label
        implicitWidth: 64
        implicitHeight: 64
        Accessible.name: label
        Accessible.role: Accessible.Button
        Accessible.checkable: toggles
        Accessible.checked: toggled
        opacity: enabled ? 1 : 0.4
        background: Rectangle {
            radius: width / 2
            color: button.fill
            opacity: button.pressed ? 0.7 : 1
        }
        contentItem: Item {
            OraSymbol {
                anchors.centerIn: parent
                name: button.symbol
                size: 26
                color: button.ink
            }
        }
    }
}
