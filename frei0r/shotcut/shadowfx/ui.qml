// The panel of the shadowfx frei0r filter: each control in its own unit (degrees, pixels,
// percent), stored as the filter's [0, 1] value; maximumValue of each slider is the top of
// the unit range that [0, 1] spans.
import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12
import Shotcut.Controls 1.0 as Shotcut

Shotcut.KeyframableFilter {
    id: root

    property string colorParam: '0'
    property string angleParam: '1'
    property string distanceParam: '2'
    property string blurParam: '3'
    property string intensityParam: '4'
    property string qualityParam: '5'
    property string aloneParam: '6'
    property string colorDefault: '#000000'
    property double angleDefault: 120 / 360
    property double distanceDefault: 5 / 300
    property double blurDefault: 5 / 50
    property double intensityDefault: 0
    property var sliders: [angleSlider, distanceSlider, blurSlider, intensitySlider]
    property var buttons: [angleKeyframesButton, distanceKeyframesButton, blurKeyframesButton, intensityKeyframesButton]

    function setControls() {
        var position = getPosition();
        blockUpdate = true;
        colorPicker.value = filter.get(colorParam);
        for (var i = 0; i < keyframableParameters.length; i++) {
            var p = keyframableParameters[i];
            sliders[i].value = filter.getDouble(p, position) * sliders[i].maximumValue;
            buttons[i].checked = filter.animateIn <= 0 && filter.animateOut <= 0 && filter.keyframeCount(p) > 0;
        }
        qualityCheckBox.checked = filter.getDouble(qualityParam) >= 0.5;
        aloneCheckBox.checked = filter.getDouble(aloneParam) >= 0.5;
        blockUpdate = false;
        enableControls(isSimpleKeyframesActive());
    }

    function enableControls(enabled) {
        for (var i = 0; i < sliders.length; i++)
            sliders[i].enabled = enabled;
    }

    function updateSimpleKeyframes() {
        setControls();
        for (var i = 0; i < keyframableParameters.length; i++)
            updateFilter(keyframableParameters[i], sliders[i].value / sliders[i].maximumValue, buttons[i], null);
    }

    function sliderChanged(index) {
        updateFilter(keyframableParameters[index], sliders[index].value / sliders[index].maximumValue, buttons[index], getPosition());
    }

    function keyframesToggled(index, checked) {
        enableControls(true);
        toggleKeyframes(checked, keyframableParameters[index], sliders[index].value / sliders[index].maximumValue);
    }

    keyframableParameters: [angleParam, distanceParam, blurParam, intensityParam]
    startValues: [angleDefault, 0, 0, intensityDefault]
    middleValues: [angleDefault, distanceDefault, blurDefault, intensityDefault]
    endValues: [angleDefault, 0, 0, intensityDefault]
    width: 350
    height: 250
    Component.onCompleted: {
        if (filter.isNew) {
            filter.set(colorParam, colorDefault);
            filter.set(angleParam, angleDefault);
            filter.set(distanceParam, distanceDefault);
            filter.set(blurParam, blurDefault);
            filter.set(intensityParam, intensityDefault);
            filter.set(qualityParam, 1);
            filter.set(aloneParam, 0);
            filter.savePreset(preset.parameters);
        }
        setControls();
    }

    GridLayout {
        anchors.fill: parent
        anchors.margins: 8
        columns: 4

        Label {
            text: qsTr('Preset')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.Preset {
            id: preset

            parameters: [colorParam, angleParam, distanceParam, blurParam, intensityParam, qualityParam, aloneParam]
            Layout.columnSpan: 3
            onBeforePresetLoaded: resetSimpleKeyframes()
            onPresetSelected: {
                setControls();
                initializeSimpleKeyframes();
            }
        }

        Label {
            text: qsTr('Color')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.ColorPicker {
            id: colorPicker

            Layout.columnSpan: 2
            onValueChanged: {
                if (!blockUpdate)
                    filter.set(colorParam, value);
            }
        }

        Shotcut.UndoButton {
            onClicked: colorPicker.value = colorDefault
        }

        Label {
            text: qsTr('Angle')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.SliderSpinner {
            id: angleSlider

            minimumValue: 0
            maximumValue: 360
            stepSize: 0.1
            decimals: 1
            suffix: ' °'
            onValueChanged: sliderChanged(0)
        }

        Shotcut.UndoButton {
            onClicked: angleSlider.value = angleDefault * angleSlider.maximumValue
        }

        Shotcut.KeyframesButton {
            id: angleKeyframesButton

            onToggled: keyframesToggled(0, checked)
        }

        Label {
            text: qsTr('Distance')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.SliderSpinner {
            id: distanceSlider

            minimumValue: 0
            maximumValue: 300
            stepSize: 0.1
            decimals: 2
            suffix: ' px'
            onValueChanged: sliderChanged(1)
        }

        Shotcut.UndoButton {
            onClicked: distanceSlider.value = distanceDefault * distanceSlider.maximumValue
        }

        Shotcut.KeyframesButton {
            id: distanceKeyframesButton

            onToggled: keyframesToggled(1, checked)
        }

        Label {
            text: qsTr('Blur')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.SliderSpinner {
            id: blurSlider

            minimumValue: 0
            maximumValue: 50
            stepSize: 0.1
            decimals: 2
            suffix: ' px'
            onValueChanged: sliderChanged(2)
        }

        Shotcut.UndoButton {
            onClicked: blurSlider.value = blurDefault * blurSlider.maximumValue
        }

        Shotcut.KeyframesButton {
            id: blurKeyframesButton

            onToggled: keyframesToggled(2, checked)
        }

        Label {
            text: qsTr('Intensity')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.SliderSpinner {
            id: intensitySlider

            minimumValue: 0
            maximumValue: 600
            stepSize: 1
            decimals: 0
            suffix: ' %'
            onValueChanged: sliderChanged(3)
        }

        Shotcut.UndoButton {
            onClicked: intensitySlider.value = intensityDefault * intensitySlider.maximumValue
        }

        Shotcut.KeyframesButton {
            id: intensityKeyframesButton

            onToggled: keyframesToggled(3, checked)
        }

        Label {
        }

        CheckBox {
            id: qualityCheckBox

            Layout.columnSpan: 3
            text: qsTr('High quality (fractions of a pixel)')
            onToggled: filter.set(qualityParam, checked ? 1 : 0)
        }

        Label {
        }

        CheckBox {
            id: aloneCheckBox

            Layout.columnSpan: 3
            text: qsTr('Shadow alone')
            onToggled: filter.set(aloneParam, checked ? 1 : 0)
        }

        Item {
            Layout.fillHeight: true
        }
    }

    Connections {
        function onChanged() {
            setControls();
        }

        function onInChanged() {
            updateSimpleKeyframes();
        }

        function onOutChanged() {
            updateSimpleKeyframes();
        }

        function onAnimateInChanged() {
            updateSimpleKeyframes();
        }

        function onAnimateOutChanged() {
            updateSimpleKeyframes();
        }

        function onPropertyChanged(name) {
            setControls();
        }

        target: filter
    }

    Connections {
        function onPositionChanged() {
            setControls();
        }

        target: producer
    }
}
