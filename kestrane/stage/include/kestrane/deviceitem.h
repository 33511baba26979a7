// One display device on the stage: a rectangle of its resolution with its
// name, connection state, media-sync progress and selection; moved with the
// mouse, grouped, laid out and deleted from its context menu.
#pragma once

#include <QGraphicsItem>
#include <QList>
#include <QPointF>
#include <QString>

class DeviceItem : public QGraphicsItem {
public:
    DeviceItem(int deviceId, bool fromProject, QGraphicsItem* parent = nullptr);

    int deviceId() const { return m_id; }

    void advance(int phase) override;
    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    // Ids of the scene's selected device items, in selection order.
    static QList<int> selectedDeviceIds();
    // Every device of the list with the first one's width and height.
    static bool sameResolution(const QList<QGraphicsItem*>& items);

    void openMatrixLayout();
    void combine();
    void uncombine();
    void openGeometryCorrection();
    void openColorCorrection();
    void deleteSelected();
    // Removes the selected devices (GConfig deletes their items).
    static void removeSelectedDevices();

protected:
    void keyReleaseEvent(QKeyEvent* event) override;
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event) override;
    QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;

private:
    void selectGroupMates();
    void keepSelectionOnStage();
    void snap();
    void storeSelectedPositions();
    // false: the menu deleted or was closed without a choice.
    bool runContextMenu(const QPoint& screenPos);

    // What the tile draws from its record and the editing mode: a change
    // draws it again at the stage's next advance.
    struct Drawn {
        bool online = false, catchingUp = false, highlight = false, syncFailed = false;
        int syncProgress = -1, editMode = -1;
        QString name;
        bool operator==(const Drawn& o) const {
            return online == o.online && catchingUp == o.catchingUp && highlight == o.highlight &&
                   syncFailed == o.syncFailed && syncProgress == o.syncProgress && editMode == o.editMode &&
                   name == o.name;
        }
    };
    Drawn m_drawn;
    bool m_handCursor = false;

    int m_id;
    double m_width = 0;
    double m_height = 0;
    bool m_connected = false;
    QPointF m_press;
    bool m_moved = false;
};
