import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mivora.UI
import Mivora.Features

// The profile tab: for a signed-in viewer the account header, the activity figures with their
// links and the achievements; for a guest the sign-in invitation; for everybody the settings,
// the downloads, the version, the site and the connection checks; the sign-out with its
// confirmation. Pulling down refreshes the account. It only lays out and binds: ProfileModel
// reads the store and keeps the settings.
OraPage {
    id: page
    readonly property alias model: profile

    // The screens the links open. Friends, notifications and the party invitations stand in
    // until their screens are built.
    property Component historyScreen: Component { HistoryView { } }
    property Component downloadsScreen: Component { DownloadsView { } }
    property Component friendsScreen: Component { FriendsView { objectName: "friends-view" } }
    property Component notificationsScreen: Component { NotificationsView { objectName: "notifications-view" } }
    property Component invitationsScreen: Component { PartyInvitesView { objectName: "invitations-view" } }
    property Component connectionScreen: Component { ConnectionView { } }

    objectName: "profile-view"
    title: "Профиль"
    background: Rectangle { color: Ora.background }

    ProfileModel {
        id: profile
        appears: page.appears
        settings: AppEnvironment.settings
    }

    function push(screen) {
        const view = page.StackView.view
        if (!view)
            return
        if (typeof view.pushScreen === "function")
            view.pushScreen(screen, {})
        else
            view.push(screen, {})
    }

    header: Label {
        topPadding: 18
        leftPadding: 20
        rightPadding: 20
        bottomPadding: 4
        text: page.title
        font.pixelSize: 34
        font.weight: Font.Bold
        color: Ora.label
        textFormat: Text.PlainText
        Accessible.role: Accessible.Heading
    }

    // One figure: the value as a plain integer over its caption.
    component Stat: ColumnLayout {
        id: stat
        property string caption
        property var value: 0
        spacing: 5
        Label {
            id: figure
            objectName: stat.objectName + "-value"
            text: String(stat.value)
            font.pixelSize: 22
            font.bold: true
            color: Ora.label
            textFormat: Text.PlainText
            transformOrigin: Item.Left
            // A new figure rises into place; the text itself is the value at once.
            onTextChanged: if (!Ora.reduceMotion) rise.restart()
            ParallelAnimation {
                id: rise
                NumberAnimation { target: figure; property: "opacity"; from: 0.3; to: 1; duration: 260 }
                NumberAnimation { target: figure; property: "scale"; from: 0.85; to: 1; duration: 260; easing.type: Easing.OutBack }
            }
        }
        Label {
            text: stat.caption
            font.pixelSize: 11
            color: Ora.secondaryLabel
            textFormat: Text.PlainText
        }
    }

    Flickable {
        id: scroller
        objectName: "profile-scroll"
        Keys.onPressed: event => event.accepted = ScrollKeys.press(scroller, event.key, event.modifiers)
        readonly property bool pulled: contentY < -70
        anchors.fill: parent
        clip: true
        contentWidth: width
        contentHeight: sections.implicitHeight + 40
        boundsBehavior: Flickable.DragOverBounds
        ScrollIndicator.vertical: ScrollIndicator { }
        onDragEnded: if (pulled && !profile.refreshing) profile.refresh()

        ColumnLayout {
            id: sections
            x: 16
            y: 16
            width: scroller.width - 32
            spacing: 24

            BusyIndicator {
                objectName: "profile-refreshing"
                Layout.alignment: Qt.AlignHCenter
                visible: profile.refreshing
                running: visible
                palette.dark: Ora.mint
            }

            // The account.
            ListSection {
                objectName: "profile-account"
                Layout.fillWidth: true
                visible: profile.signedIn

                RowLayout {
                    Layout.fillWidth: true
                    Layout.margins: 16
                    Layout.topMargin: 10 + 16
                    Layout.bottomMargin: 10 + 16
                    spacing: 16
                    Avatar {
                        objectName: "profile-avatar"
                        path: profile.avatarPath
                        size: 76
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 6
                        Label {
                            objectName: "profile-username"
                            Layout.fillWidth: true
                            text: profile.username
                            font.pixelSize: 22
                            font.bold: true
                            color: Ora.label
                            elide: Text.ElideRight
                            textFormat: Text.PlainText
                        }
                        Label {
                            objectName: "profile-email"
                            Layout.fillWidth: true
                            text: profile.email
                            font.pixelSize: 12
                            color: Ora.secondaryLabel
                            elide: Text.ElideRight
                            textFormat: Text.PlainText
                        }
                        Label {
                            text: "Твой мир аниме"
                            font.pixelSize: 15
                            color: Ora.mint
                            textFormat: Text.PlainText
                        }
                    }
                }
                ListRow {
                    objectName: "profile-edit"
                    text: "Редактировать профиль"
                    symbol: "pencil"
                    opens: false
                    onClicked: editSheet.open()
                }
            }

            ListSection {
                objectName: "profile-activity"
                Layout.fillWidth: true
                visible: profile.signedIn
                heading: "Твоя активность"

                RowLayout {
                    Layout.fillWidth: true
                    Layout.margins: 16
                    Layout.topMargin: 8 + 12
                    Layout.bottomMargin: 8 + 12
                    Stat { objectName: "stat-favorites"; caption: "Избранное"; value: profile.favoriteCount }
                    Item { Layout.fillWidth: true }
                    Stat { objectName: "stat-watched"; caption: "Просмотрено"; value: profile.watchedCount }
                    Item { Layout.fillWidth: true }
                    Stat { objectName: "stat-friends"; caption: "Друзья"; value: profile.friendsCount }
                }
                ListRow {
                    objectName: "profile-history-link"
                    text: "История просмотра"
                    symbol: "clock.arrow.circlepath"
                    onClicked: page.push(page.historyScreen)
                }
                ListRow {
                    objectName: "profile-friends-link"
                    text: "Друзья"
                    symbol: "person.2"
                    onClicked: page.push(page.friendsScreen)
                }
                ListRow {
                    objectName: "profile-notifications-link"
                    text: "Уведомления"
                    symbol: "bell"
                    onClicked: page.push(page.notificationsScreen)
                }
                ListRow {
                    objectName: "profile-invitations-link"
                    text: "Совместный просмотр"
                    symbol: "play.rectangle.on.rectangle"
                    onClicked: page.push(page.invitationsScreen)
                }
            }

            ListSection {
                objectName: "profile-achievements"
                Layout.fillWidth: true
                visible: profile.signedIn && profile.showsAchievements
                heading: "Достижения"

                Repeater {
                    model: profile.achievements
                    // Anchored rather than a row layout: rows made while the tab is hidden are laid
                    // out at the narrow width the screen has then, and a nested row layout kept its
                    // medal where that taller row had it once the tab showed at its full width.
                    delegate: Item {
                        required property var modelData
                        objectName: "achievement-" + modelData.id
                        Layout.fillWidth: true
                        Layout.margins: 14
                        implicitHeight: Math.max(medal.height, texts.implicitHeight)
                        OraSymbol {
                            id: medal
                            objectName: "achievement-medal"
                            anchors.verticalCenter: parent.verticalCenter
                            name: "medal.fill"
                            size: 40
                            color: "#ffcc00"
                        }
                        ColumnLayout {
                            id: texts
                            anchors.left: medal.right
                            anchors.leftMargin: 12
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 2
                            Label {
                                Layout.fillWidth: true
                                text: modelData.title
                                font.pixelSize: 16
                                font.weight: Font.DemiBold
                                color: Ora.label
                                wrapMode: Text.Wrap
                                textFormat: Text.PlainText
                            }
                            Label {
                                Layout.fillWidth: true
                                text: modelData.message
                                font.pixelSize: 12
                                color: Ora.secondaryLabel
                                wrapMode: Text.Wrap
                                textFormat: Text.PlainText
                            }
                        }
                    }
                }
            }

            // The guest's invitation.
            ListSection {
                objectName: "profile-guest"
                Layout.fillWidth: true
                visible: !profile.signedIn
                SignInPrompt {
                    objectName: "profile-sign-in"
                    Layout.fillWidth: true
                    Layout.minimumHeight: 260
                    message: "Синхронизируйте историю и избранное, общайтесь и смотрите вместе."
                }
            }

            ListSection {
                objectName: "profile-settings"
                Layout.fillWidth: true
                heading: "Настройки"

                RowLayout {
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 10
                    Layout.topMargin: 4
                    Layout.bottomMargin: 4
                    Label {
                        Layout.fillWidth: true
                        text: "Оформление"
                        font.pixelSize: 16
                        color: Ora.label
                        textFormat: Text.PlainText
                    }
                    ComboBox {
                        id: appearancePicker
                        objectName: "profile-appearance"
                        model: ["Тёмное", "Светлое", "Как в системе"]
                        currentIndex: profile.appearanceIndex
                        displayText: currentIndex >= 0 ? currentText : ""
                        onActivated: index => profile.appearanceIndex = index
                        contentItem: Label {
                            objectName: "profile-appearance-text"
                            leftPadding: 10
                            rightPadding: appearancePicker.indicator.width + 6
                            text: appearancePicker.displayText
                            font.pixelSize: 16
                            color: Ora.label
                            verticalAlignment: Text.AlignVCenter
                            textFormat: Text.PlainText
                        }
                        indicator: OraSymbol {
                            x: appearancePicker.width - width - 10
                            y: (appearancePicker.height - height) / 2
                            name: "chevron.down"
                            size: 14
                            color: Ora.secondaryLabel
                        }
                        background: Rectangle {
                            objectName: "profile-appearance-box"
                            implicitWidth: 160
                            implicitHeight: 36
                            radius: 9
                            color: Ora.elevated
                            border.width: appearancePicker.visualFocus ? 2 : 0
                            border.color: Ora.mint
                        }
                        // The list in the app's menu style: the current choice ends in a mint check.
                        delegate: ItemDelegate {
                            id: choice
                            required property var modelData
                            required property int index
                            readonly property bool current: appearancePicker.currentIndex === index
                            objectName: "profile-appearance-" + index
                            width: appearancePicker.popup.availableWidth
                            implicitHeight: 44
                            leftPadding: 14
                            rightPadding: 14
                            highlighted: appearancePicker.highlightedIndex === index
                            contentItem: RowLayout {
                                spacing: 8
                                Label {
                                    objectName: "profile-appearance-label"
                                    Layout.fillWidth: true
                                    text: choice.modelData
                                    font.pixelSize: 16
                                    color: Ora.label
                                    textFormat: Text.PlainText
                                }
                                OraSymbol { objectName: "profile-appearance-check"; visible: choice.current; name: "checkmark"; size: 16; color: Ora.mint }
                            }
                            background: Rectangle {
                                radius: 9
                                color: choice.down ? Qt.rgba(Ora.label.r, Ora.label.g, Ora.label.b, 0.16)
                                                   : choice.highlighted ? Qt.rgba(Ora.label.r, Ora.label.g, Ora.label.b, 0.09) : "transparent"
                            }
                        }
                        popup: Popup {
                            objectName: "profile-appearance-popup"
                            y: appearancePicker.height + 4
                            x: appearancePicker.width - width
                            width: 220
                            padding: 6
                            implicitHeight: contentItem.implicitHeight + topPadding + bottomPadding
                            contentItem: ListView {
                                clip: true
                                implicitHeight: contentHeight
                                model: appearancePicker.popup.visible ? appearancePicker.delegateModel : null
                                currentIndex: appearancePicker.highlightedIndex
                            }
                            background: OraMenuBackground { }
                        }
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 10
                    Layout.topMargin: 4
                    Layout.bottomMargin: 4
                    Label {
                        Layout.fillWidth: true
                        text: "Автопереход к следующей серии"
                        font.pixelSize: 16
                        color: Ora.label
                        wrapMode: Text.Wrap
                        textFormat: Text.PlainText
                    }
                    OraSwitch {
                        objectName: "profile-auto-next"
                        checked: profile.autoNext
                        onToggled: profile.autoNext = checked
                        Accessible.name: "Автопереход к следующей серии"
                    }
                }
                ListRow {
                    objectName: "profile-downloads-link"
                    text: "Загрузки"
                    symbol: "arrow.down.circle"
                    onClicked: page.push(page.downloadsScreen)
                }
            }

            ListSection {
                objectName: "profile-about"
                Layout.fillWidth: true
                heading: "Mivora для Linux"

                ListRow {
                    objectName: "profile-version"
                    text: "Версия"
                    value: profile.version
                    opens: false
                }
                ListRow {
                    objectName: "profile-site"
                    text: "Сайт Mivora"
                    textColor: Ora.mint
                    opens: false
                    onClicked: profile.openSite()
                }
                ListRow {
                    objectName: "profile-connection-link"
                    text: "Проверить подключение"
                    symbol: "network"
                    onClicked: page.push(page.connectionScreen)
                }
                Label {
                    Layout.fillWidth: true
                    Layout.margins: 16
                    text: "Оформление учитывает размер текста, уменьшение движения и прозрачности из настроек системы."
                    font.pixelSize: 13
                    color: Ora.secondaryLabel
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                }
            }

            ListSection {
                objectName: "profile-sign-out"
                Layout.fillWidth: true
                visible: profile.signedIn
                ListRow {
                    objectName: "profile-logout"
                    text: "Выйти из аккаунта"
                    textColor: Ora.destructive
                    opens: false
                    onClicked: logoutDialog.open()
                }
            }
        }
    }

    // The editing sheet: a new editing screen at every presentation; it stays up while saving.
    Drawer {
        id: editSheet
        objectName: "profile-edit-sheet"
        readonly property Item content: editLoader.item
        readonly property bool busy: content !== null && content.busy === true
        parent: Overlay.overlay
        edge: Qt.BottomEdge
        width: parent ? parent.width : 0
        height: parent ? parent.height - 52 : 0
        dragMargin: 0
        modal: true
        interactive: !busy
        closePolicy: busy ? Popup.NoAutoClose : Popup.CloseOnEscape | Popup.CloseOnPressOutside
        Overlay.modal: Rectangle { color: Ora.dim }
        ModalKeyboard { popup: editSheet }
        background: Rectangle {
            color: Ora.background
            radius: 14
            Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: parent.radius; color: parent.color }
        }
        Loader {
            id: editLoader
            anchors.fill: parent
            anchors.topMargin: 8
            active: editSheet.visible
            sourceComponent: Component { EditProfileView { objectName: "edit-profile" } }
        }
        Connections {
            target: editLoader.item
            ignoreUnknownSignals: true
            function onCloseRequested() { editSheet.close() }
        }
    }

    // "Выйти из аккаунта?": the one destructive choice, or a dismissal, in the house dialog.
    ConfirmDialog {
        id: logoutDialog
        objectName: "profile-logout-dialog"
        title: "Выйти из аккаунта?"
        actionText: "Выйти"
        actionName: "profile-logout-confirm"
        cancelName: "profile-logout-cancel"
        onConfirmed: profile.logout()
    }
}
