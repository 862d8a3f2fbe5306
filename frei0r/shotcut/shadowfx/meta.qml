// Shotcut's description of the shadowfx frei0r filter: its name in the filter list and the
// parameters that take keyframes (frei0r parameters by index, each in [0, 1]).
import QtQuick 2.0
import org.shotcut.qml 1.0

Metadata {
    type: Metadata.Filter
    name: qsTr('Drop Shadow')
    keywords: qsTr('shadow drop soft blur offset', 'search keywords for the Drop Shadow video filter') + ' drop shadow'
    mlt_service: 'frei0r.shadowfx'
    qml: 'ui.qml'

    keyframes {
        allowAnimateIn: true
        allowAnimateOut: true
        simpleProperties: ['1', '2', '3', '4']
        parameters: [
            Parameter {
                name: qsTr('Angle')
                property: '1'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Distance')
                property: '2'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Blur')
                property: '3'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Intensity')
                property: '4'
                isCurve: true
                minimum: 0
                maximum: 1
            }
        ]
    }
}
