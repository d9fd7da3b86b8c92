import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Shapes
import Mivora.UI
import Mivora.Features

// The sign-in and registration screen, shown in the sign-in sheet. It only lays out and binds:
// the state and the submission live in AuthModel, one per presentation.
OraPage {
    id: page
    readonly property alias model: auth
    readonly property bool busy: auth.busy
    // The close button: the sheet goes away.
    signal closeRequested()

    implicitWidth: 390
    implicitHeight: 780
    // The sheet draws the ground.
    background: null

    AuthModel {
        id: auth
        appears: page.appears
        onDismissed: page.closeRequested()
        onFocusChanged: page.applyFocus()
    }

    // Mint glow from the top trailing corner, under everything.
    Shape {
        anchors.fill: parent
        ShapePath {
            strokeWidth: -1
            strokeColor: "transparent"
            fillGradient: RadialGradient {
                centerX: page.width
                centerY: 0
                centerRadius: 380
                focalX: page.width
                focalY: 0
                focalRadius: 5
                GradientStop { position: 0; color: Qt.rgba(Ora.mint.r, Ora.mint.g, Ora.mint.b, 0.14) }
                GradientStop { position: 1; color: Qt.rgba(Ora.background.r, Ora.background.g, Ora.background.b, 0) }
            }
            startX: 0; startY: 0
            PathLine { x: page.width; y: 0 }
            PathLine { x: page.width; y: page.height }
            PathLine { x: 0; y: page.height }
            PathLine { x: 0; y: 0 }
        }
    }

    function fieldItem(field) {
        switch (field) {
        case AuthModel.Username: return usernameRow.input
        case AuthModel.Login: return loginRow.input
        case AuthModel.Password: return passwordRow.input
        case AuthModel.Confirmation: return confirmationRow.input
        }
        return null
    }
    // The model says where the keyboard goes; no field means the keyboard goes away.
    function applyFocus() {
        const item = fieldItem(auth.focus)
        if (item && item.visible)
            item.forceActiveFocus()
        else if (!item)
            keyboardSink.forceActiveFocus()
    }
    Item { id: keyboardSink; focus: true }

    Flickable {
        id: scroller
        objectName: "auth-scroll"
        Keys.onPressed: event => event.accepted = ScrollKeys.press(scroller, event.key, event.modifiers)
        anchors.fill: parent
        anchors.topMargin: 44
        contentWidth: width
        contentHeight: content.implicitHeight
        boundsBehavior: Flickable.DragOverBounds
        clip: true
        onMovementStarted: auth.focus = AuthModel.NoField
        ScrollIndicator.vertical: ScrollIndicator { }

        ColumnLayout {
            id: content
            width: Math.min(scroller.width - 52, 500)
            x: (scroller.width - width) / 2
            spacing: 28

            // 1 and 2: brand row, headline and sub-headline.
            ColumnLayout {
                Layout.fillWidth: true
                Layout.topMargin: 12
                spacing: 18

                RowLayout {
                    spacing: 12
                    Image {
                        objectName: "brand-logo"
                        Layout.preferredWidth: 56
                        Layout.preferredHeight: 56
                        source: "qrc:/Mivora/Features/SignIn/BrandLogo.svg"
                        sourceSize: Qt.size(112, 112)
                        fillMode: Image.PreserveAspectFit
                        smooth: true
                        Accessible.ignored: true
                    }
                    Text {
                        text: "Mivora"
                        font.family: Ora.fontFamily
                        font.pixelSize: 22
                        font.weight: Font.Bold
                        color: Ora.label
                        textFormat: Text.PlainText
                    }
                    Item { Layout.fillWidth: true }
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 10
                    Text {
                        objectName: "auth-headline"
                        Layout.fillWidth: true
                        text: auth.registerMode ? "Начни свою\nисторию." : "Любимые истории.\nТвои люди."
                        font.family: Ora.fontFamily
                        font.pixelSize: 34
                        font.weight: Font.Bold
                        lineHeight: 0.94
                        color: Ora.label
                        wrapMode: Text.WordWrap
                        textFormat: Text.PlainText
                        Accessible.role: Accessible.Heading
                    }
                    Text {
                        objectName: "auth-subheadline"
                        Layout.fillWidth: true
                        text: auth.registerMode ? "Один аккаунт для аниме, друзей и совместных просмотров."
                                                 : "Войди и продолжай с того места, где остановился."
                        font.family: Ora.fontFamily
                        font.pixelSize: 15
                        lineHeightMode: Text.FixedHeight
                        lineHeight: Math.round(font.pixelSize * 1.3) + 3
                        color: Ora.secondaryLabel
                        wrapMode: Text.WordWrap
                        textFormat: Text.PlainText
                    }
                }
            }

            // 3: the mode picker.
            Rectangle {
                id: picker
                objectName: "mode-picker"
                Layout.fillWidth: true
                implicitHeight: 36
                radius: 10
                color: Qt.rgba(Ora.surface.r, Ora.surface.g, Ora.surface.b, 0.9)
                border.width: 1
                border.color: Qt.rgba(Ora.label.r, Ora.label.g, Ora.label.b, 0.06)
                Accessible.role: Accessible.PageTabList
                Accessible.name: "Аккаунт"

                Rectangle {
                    id: thumb
                    y: 2
                    width: (picker.width - 4) / 2
                    height: picker.height - 4
                    x: auth.registerMode ? picker.width / 2 : 2
                    radius: 8
                    color: Ora.elevated
                    border.width: 1
                    border.color: Qt.rgba(Ora.label.r, Ora.label.g, Ora.label.b, 0.08)
                    Behavior on x {
                        enabled: !Ora.reduceMotion
                        NumberAnimation { duration: Ora.springDuration; easing.type: Ora.springEasing }
                    }
                }
                Row {
                    anchors.fill: parent
                    Repeater {
                        model: [{ title: "Вход", value: false, name: "mode-sign-in" },
                                { title: "Регистрация", value: true, name: "mode-register" }]
                        delegate: Item {
                            id: segment
                            required property var modelData
                            readonly property bool selected: auth.registerMode === modelData.value
                            objectName: modelData.name
                            width: picker.width / 2
                            height: picker.height
                            Accessible.role: Accessible.PageTab
                            Accessible.name: modelData.title
                            Accessible.checkable: true
                            Accessible.checked: selected
                            Text {
                                anchors.centerIn: parent
                                text: segment.modelData.title
                                font.family: Ora.fontFamily
                                font.pixelSize: 14
                                font.weight: segment.selected ? Font.DemiBold : Font.Normal
                                color: segment.selected ? Ora.label : Ora.secondaryLabel
                                textFormat: Text.PlainText
                            }
                            MouseArea {
                                anchors.fill: parent
                                onClicked: auth.registerMode = segment.modelData.value
                            }
                        }
                    }
                }
            }

            // 4: the input rows.
            ColumnLayout {
                objectName: "auth-inputs"
                Layout.fillWidth: true
                spacing: 14
                enabled: !auth.busy

                AuthField {
                    id: usernameRow
                    objectName: "field-username"
                    Layout.fillWidth: true
                    visible: auth.registerMode || appearing.running
                    opacity: 1
                    title: "Имя пользователя"
                    symbol: "person"
                    text: auth.username
                    onEdited: text => auth.username = text
                    onFocused: auth.focus = AuthModel.Username
                    onReturnPressed: auth.returnPressed(AuthModel.Username)

                    // Fades in while moving down from the top edge, and back out.
                    transform: Translate { id: slide }
                    ParallelAnimation {
                        id: appearing
                        NumberAnimation { target: usernameRow; property: "opacity"; duration: Ora.reduceMotion ? 0 : 260 }
                        NumberAnimation { target: slide; property: "y"; duration: Ora.reduceMotion ? 0 : 260; easing.type: Easing.OutCubic }
                    }
                    Connections {
                        target: auth
                        function onRegisterModeChanged() {
                            appearing.stop()
                            appearing.animations[0].from = auth.registerMode ? 0 : 1
                            appearing.animations[0].to = auth.registerMode ? 1 : 0
                            appearing.animations[1].from = auth.registerMode ? -16 : 0
                            appearing.animations[1].to = auth.registerMode ? 0 : -16
                            appearing.start()
                        }
                    }
                }
                AuthField {
                    id: loginRow
                    objectName: "field-login"
                    Layout.fillWidth: true
                    title: auth.registerMode ? "Email" : "Email или логин"
                    symbol: "at"
                    inputHints: Qt.ImhEmailCharactersOnly
                    text: auth.login
                    onEdited: text => auth.login = text
                    onFocused: auth.focus = AuthModel.Login
                    onReturnPressed: auth.returnPressed(AuthModel.Login)
                }
                AuthField {
                    id: passwordRow
                    objectName: "field-password"
                    Layout.fillWidth: true
                    title: "Пароль"
                    symbol: "lock"
                    secure: true
                    enterKey: auth.registerMode ? Qt.EnterKeyNext : Qt.EnterKeyGo
                    text: auth.password
                    onEdited: text => auth.password = text
                    onFocused: auth.focus = AuthModel.Password
                    onReturnPressed: auth.returnPressed(AuthModel.Password)
                }
                AuthField {
                    id: confirmationRow
                    objectName: "field-confirmation"
                    Layout.fillWidth: true
                    visible: auth.registerMode
                    title: "Повторите пароль"
                    symbol: "lock.badge.checkmark"
                    secure: true
                    enterKey: Qt.EnterKeyGo
                    text: auth.confirmation
                    onEdited: text => auth.confirmation = text
                    onFocused: auth.focus = AuthModel.Confirmation
                    onReturnPressed: auth.returnPressed(AuthModel.Confirmation)
                }
                Text {
                    objectName: "password-hint"
                    Layout.fillWidth: true
                    visible: auth.registerMode
                    text: "Не менее 8 символов в пароле"
                    font.family: Ora.fontFamily
                    font.pixelSize: 12
                    color: Ora.secondaryLabel
                    horizontalAlignment: Text.AlignLeft
                    textFormat: Text.PlainText
                }
            }

            // 5: the failure, while there is one.
            Rectangle {
                objectName: "auth-error"
                Layout.fillWidth: true
                visible: auth.error !== null && auth.error !== undefined
                implicitHeight: errorRow.implicitHeight + 28
                radius: 16
                color: Qt.rgba(Ora.destructive.r, Ora.destructive.g, Ora.destructive.b, 0.08)
                antialiasing: true
                Accessible.role: Accessible.AlertMessage
                Accessible.name: errorText.text

                RowLayout {
                    id: errorRow
                    anchors.fill: parent
                    anchors.margins: 14
                    spacing: 8
                    OraSymbol {
                        Layout.alignment: Qt.AlignTop
                        Layout.topMargin: 1
                        Layout.preferredWidth: size
                        Layout.preferredHeight: size
                        name: "exclamationmark.circle"
                        size: 18
                        color: Ora.destructive
                    }
                    Text {
                        id: errorText
                        objectName: "auth-error-text"
                        Layout.fillWidth: true
                        text: auth.error !== null && auth.error !== undefined ? auth.error : ""
                        font.family: Ora.fontFamily
                        font.pixelSize: 15
                        color: Ora.destructive
                        wrapMode: Text.Wrap
                        textFormat: Text.PlainText
                    }
                }
            }

            // 6: submit.
            Button {
                id: submitButton
                objectName: "auth-submit"
                Layout.fillWidth: true
                implicitHeight: 52
                enabled: auth.canSubmit
                onClicked: auth.submit()
                Accessible.name: label.text

                background: Rectangle {
                    radius: height / 2
                    color: Ora.mint
                    opacity: submitButton.enabled ? (submitButton.down ? 0.82 : 1) : (auth.busy ? 0.7 : 0.38)
                    antialiasing: true
                    // The glassy top light of a prominent button.
                    Rectangle {
                        anchors.fill: parent
                        radius: parent.radius
                        gradient: Gradient {
                            GradientStop { position: 0; color: Qt.rgba(1, 1, 1, 0.22) }
                            GradientStop { position: 0.55; color: Qt.rgba(1, 1, 1, 0) }
                        }
                    }
                }
                contentItem: Item {
                    RowLayout {
                        anchors.centerIn: parent
                        spacing: 10
                        BusyIndicator {
                            objectName: "auth-progress"
                            visible: auth.busy
                            running: auth.busy
                            Layout.preferredWidth: 22
                            Layout.preferredHeight: 22
                            padding: 0
                        }
                        Text {
                            id: label
                            text: auth.registerMode ? "Создать аккаунт" : "Войти в Mivora"
                            font.family: Ora.fontFamily
                            font.pixelSize: 17
                            font.weight: Font.DemiBold
                            color: auth.canSubmit ? "#000000" : Ora.secondaryLabel
                            textFormat: Text.PlainText
                        }
                        OraSymbol {
                            visible: !auth.busy
                            Layout.preferredWidth: size
                            Layout.preferredHeight: size
                            name: "arrow.right"
                            size: 17
                            color: label.color
                        }
                    }
                }
            }

            // 7: footer.
            ColumnLayout {
                Layout.fillWidth: true
                Layout.bottomMargin: 32
                spacing: 12
                Text {
                    Layout.fillWidth: true
                    text: "Аккаунт с сайта или Android уже подойдёт."
                    font.family: Ora.fontFamily
                    font.pixelSize: 13
                    color: Ora.secondaryLabel
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    textFormat: Text.PlainText
                }
                Text {
                    id: siteLink
                    objectName: "auth-site-link"
                    Layout.alignment: Qt.AlignHCenter
                    text: "Открыть Mivora в браузере"
                    font.family: Ora.fontFamily
                    font.pixelSize: 13
                    font.weight: Font.Medium
                    font.underline: siteArea.containsMouse
                    color: Ora.mint
                    textFormat: Text.PlainText
                    Accessible.role: Accessible.Link
                    Accessible.name: text
                    MouseArea {
                        id: siteArea
                        anchors.fill: parent
                        anchors.margins: -8
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: auth.openSite()
                    }
                }
            }
        }
    }

    // The toolbar's close button, at the leading edge.
    RoundButton {
        id: closeButton
        objectName: "auth-close"
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.leftMargin: 16
        anchors.topMargin: 4
        width: 36
        height: 36
        enabled: !auth.busy
        onClicked: page.closeRequested()
        Accessible.name: "Закрыть"
        ToolTip.text: "Закрыть"
        background: GlassPanel { radius: 18; opacity: closeButton.enabled ? 1 : 0.5 }
        contentItem: Item {
            OraSymbol {
                anchors.centerIn: parent
                name: "xmark"
                size: 15
                color: closeButton.enabled ? Ora.label : Ora.tertiaryLabel
            }
        }
    }
}
