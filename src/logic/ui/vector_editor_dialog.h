#pragma once
// The vector editor ("New logic Device" / "Edit logic Vector"): name, pin
// count and supply, the vector table, one symbol drop-down per pin arranged
// as a dual-in-line package, New Line, Modify Line, Delete Line, Save, Back.
#include <QDialog>
#include <filesystem>
#include <vector>

#include "logic/vector_editor.h"

class QComboBox;
class QGridLayout;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QWidget;

namespace brenvo::logictest::ui {

class VectorEditorDialog : public QDialog {
    Q_OBJECT
public:
    VectorEditorDialog(VectorEditor model, std::filesystem::path userList, int language, QWidget* parent = nullptr);

    const VectorEditor& model() const { return model_; }
    QLineEdit* nameField() const { return name_; }
    QComboBox* pinsList() const { return pins_; }
    QComboBox* supplyList() const { return supply_; }
    QTableWidget* table() const { return table_; }
    // The drop-down of pin p (from 1).
    QComboBox* pinBox(unsigned pin) const { return boxes_.at(pin - 1); }
    void newLine();
    void modifyLine();
    void deleteLine();
    // Save: checks and writes; the dialog closes with OK on success.
    void save();

private:
    QString tr2(const Msg& m) const;
    void rebuildPins();
    void fillTable();
    VectorLine fromBoxes() const;
    void showLine(const VectorLine& line);
    void rowClicked(int row);

    VectorEditor model_;
    std::filesystem::path userList_;
    int language_;
    QLineEdit* name_;
    QComboBox *pins_, *supply_;
    QTableWidget* table_;
    QWidget* pinArea_;
    QGridLayout* pinGrid_;
    std::vector<QComboBox*> boxes_;
    QPushButton *newLine_, *modify_, *delete_, *save_, *back_;
};

}  // namespace brenvo::logictest::ui
