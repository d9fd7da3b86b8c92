import QtQuick
import Mivora.NoSuchModule

// A dialog that cannot be made: its module is missing, as a file dialog's would be.
Item {
}
