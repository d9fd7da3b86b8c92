import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mivora.UI
import Mivora.Features

// The profile editing sheet: avatar (a picked photo, made small on this device), name and
// email, then the password change, and the error under them. "Отмена" and "Сохранить" in the
// bar; both are held while saving, saving also while a photo is being prepared. It only lays
// out and binds: EditProfileModel checks and sends the form.
OraPage {
    id: sheet
    readonly property alias model: edit
    readonly property bool busy: edit.busy
    signal closeRequested()

    // The sheet draws the ground.
    background: null

    EditProfileModel {
        id: edit
        appears: sheet.appears
        onDismissed: sheet.closeRequested()
    }

    FilePicker {
        id: photoPicker
        objectName: "photo-picker"
        title: "Изменить аватар"
        nameFilters: ["Изображения (*.jpg *.jpeg *.png *.webp *.gif *.bmp *.tif *.tiff)"]
        onPicked: file => edit.pickPhoto(file)
        onFailed: message => edit.showError(message)
    }

    component Field: OraTextField {
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        implicitHeight: 48
        background: null
        font.pixelSize: 16
        color: Ora.label
        placeholderTextColor: Ora.tertiaryLabel
        selectionColor: Ora.mint
        selectedTextColor: "#000000"
        // Names, addresses and passwords go as typed.
        inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
        Accessible.name: placeholderText
    }
    component SecureField: Field {
        echoMode: TextInput.Password
        passwordCharacter: "•"
        inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText | Qt.ImhSensitiveData | Qt.ImhHiddenText
    }
    component Separator: Rectangle { Layout.fillWidth: true; Layout.leftMargin: 16; implicitHeight: 1; color: Ora.separator }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        SheetHeader {
            Layout.fillWidth: true
            Layout.leftMargin: 8
            Layout.rightMargin: 8
            title: "Редактирование"
            leading: Button {
                objectName: "edit-cancel"
                flat: true
                enabled: !edit.busy
                contentItem: Label { text: "Отмена"; font.pixelSize: 17; color: parent.enabled ? Ora.mint : Ora.tertiaryLabel; textFormat: Text.PlainText }
                onClicked: sheet.closeRequested()
            }
            trailing: Button {
                objectName: "edit-save"
                flat: true
                enabled: !edit.busy && !edit.loadingPhoto
                Accessible.name: "Сохранить"
                contentItem: Item {
                    implicitWidth: Math.max(saveLabel.implicitWidth, 24)
                    implicitHeight: saveLabel.implicitHeight
                    Label {
                        id: saveLabel
                        anchors.centerIn: parent
                        visible: !edit.busy
                        text: "Сохранить"
                        font.pixelSize: 17
                        font.weight: Font.DemiBold
                        color: parent.parent.enabled ? Ora.mint : Ora.tertiaryLabel
                        textFormat: Text.PlainText
                    }
                    BusyIndicator {
                        objectName: "edit-saving"
                        anchors.centerIn: parent
                        width: 24
                        height: 24
                        visible: edit.busy
                        running: visible
                    }
                }
                onClicked: edit.save()
            }
        }

        Flickable {
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentWidth: width
            contentHeight: form.implicitHeight + 32
            boundsBehavior: Flickable.StopAtBounds

            ColumnLayout {
                id: form
                x: 16
                y: 16
                width: parent.width - 32
                spacing: 24

                ListSection {
                    Layout.fillWidth: true

                    AbstractButton {
                        objectName: "edit-photo"
                        Layout.fillWidth: true
                        implicitHeight: 60 + 20
                        Accessible.name: photoLabel.text
                        onClicked: photoPicker.open()
                        contentItem: RowLayout {
                            anchors.fill: parent
                            anchors.leftMargin: 16
                            spacing: 14
                            Item {
                                implicitWidth: 60
                                implicitHeight: 60
                                Avatar {
                                    objectName: "edit-account-avatar"
                                    anchors.fill: parent
                                    visible: !edit.hasAvatar
                                    path: edit.accountAvatar
                                    size: 60
                                }
                                Image {
                                    objectName: "edit-preview"
                                    anchors.fill: parent
                                    visible: edit.hasAvatar
                                    source: edit.avatarPreview
                                    fillMode: Image.PreserveAspectFit
                                    smooth: true
                                }
                            }
                            Label {
                                id: photoLabel
                                Layout.fillWidth: true
                                text: edit.loadingPhoto ? "Обработка…" : "Изменить аватар"
                                font.pixelSize: 16
                                color: Ora.mint
                                textFormat: Text.PlainText
                            }
                        }
                    }
                    Separator {}
                    Field {
                        objectName: "edit-name"
                        placeholderText: "Имя"
                        text: edit.name
                        onTextEdited: edit.name = text
                    }
                    Separator {}
                    Field {
                        objectName: "edit-email"
                        placeholderText: "Email"
                        text: edit.email
                        inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                        onTextEdited: edit.email = text
                    }
                }

                ListSection {
                    Layout.fillWidth: true
                    heading: "Изменить пароль"
                    SecureField {
                        objectName: "edit-old-password"
                        placeholderText: "Текущий пароль"
                        text: edit.oldPassword
                        onTextEdited: edit.oldPassword = text
                    }
                    Separator {}
                    SecureField {
                        objectName: "edit-new-password"
                        placeholderText: "Новый пароль"
                        text: edit.newPassword
                        onTextEdited: edit.newPassword = text
                    }
                    Separator {}
                    SecureField {
                        objectName: "edit-confirmation"
                        placeholderText: "Повторите новый пароль"
                        text: edit.confirmation
                        onTextEdited: edit.confirmation = text
                    }
                }

                ListSection {
                    objectName: "edit-error"
                    Layout.fillWidth: true
                    visible: edit.error !== null && edit.error !== undefined
                    Label {
                        Layout.fillWidth: true
                        Layout.margins: 16
                        text: parent.parent.visible ? edit.error : ""
                        color: Ora.destructive
                        wrapMode: Text.Wrap
                        font.pixelSize: 15
                        textFormat: Text.PlainText
                    }
                }
            }
        }
    }
}
