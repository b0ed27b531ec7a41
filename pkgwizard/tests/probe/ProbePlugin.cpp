// A generic Qt plugin that the program tests load into the built pkgwizard
// (QT_QPA_GENERIC_PLUGINS=pkgwizardprobe:<report file>). It acts as a user
// would: notes and closes message boxes, reads the drive-series tree,
// chooses the first drive series, goes to page 2, opens the script editor
// of the first firmware row, goes to page 3, and writes what it saw, one
// "key: value" line each, to the report file; then it closes the wizard.
// It knows the program only by its widgets' object and class names.

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QFormLayout>
#include <QGenericPlugin>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QWizard>

namespace {

// Passed to index.data() in itemText, so it has to equal the role under which the program's tree
// model keeps its ids. Qt::UserRole is 256, so this is 257.
constexpr int kDriveSeriesRole = Qt::UserRole + 1;

// Two 50 ms timers start with the object. One closes message boxes for as long as the program
// runs; the other looks for the visible wizard, then stops and hands it to walk. The walk goes
// through the pages in one pass, spinning nested event loops where it has to wait, and each step
// appends to m_lines. Nothing reaches the report file until finish writes all lines at once,
// called either at the end of the walk or by the 60-second limit.
class Probe : public QObject {
public:
    explicit Probe(const QString& reportPath) : m_reportPath(reportPath) {
        connect(&m_boxes, &QTimer::timeout, this, [this] { closeMessageBoxes(); });
        m_boxes.start(50);
        connect(&m_wait, &QTimer::timeout, this, [this] { waitForWizard(); });
        m_wait.start(50);
        // Covers a wizard that never shows and a walk stuck in a nested loop: the lines gathered
        // so far are still written. After a normal end, finish has already run and returns at
        // once.
        QTimer::singleShot(60000, this, [this] {
            m_lines << QStringLiteral("timeout: yes");
            finish();
        });
    }

private:
    void closeMessageBoxes() {
        // Only the topmost modal widget is looked at. A dialog that is no message box, such as the
        // script editor, fails the cast and is left to readEditor.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr)
            return;
        m_lines << QStringLiteral("message: %1 | %2").arg(box->windowTitle(), box->text());
        box->accept();
    }

    void waitForWizard() {
        // A modal dialog would block the wizard's input, so the walk waits until the other timer
        // has closed the start-up boxes.
        if (QApplication::activeModalWidget() != nullptr)
            return;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* wizard = qobject_cast<QWizard*>(widget);
            if (wizard != nullptr && wizard->isVisible()) {
                // Stopped before the walk is queued: the walk's nested loops would otherwise let
                // this timer find the same wizard and start a second walk.
                m_wait.stop();
                // Outside this timer's slot, so that nested loops still
                // reach the message-box watcher.
                QTimer::singleShot(0, this, [this, wizard] { walk(wizard); });
                return;
            }
        }
    }

    void walk(QWizard* wizard) {
        (void)QTest::qWaitForWindowExposed(wizard);
        m_lines << QStringLiteral("title: %1").arg(wizard->windowTitle());
        m_lines << QStringLiteral("page: %1").arg(wizard->currentId());
        shoot(wizard);
        // These are Qt resource paths, looked up inside the running program. QImage is also null
        // when the data cannot be decoded, so "missing" covers that case too.
        for (const char* image : {":/images/arrow1.png", ":/images/arrow2.png", ":/images/add.png"})
            m_lines << QStringLiteral("image: %1 %2").arg(image, QImage(image).isNull() ? "missing" : "ok");
        if (wizard->currentId() == 1)
            walkTemplate(wizard);
        finish();
    }

    void walkTemplate(QWizard* wizard) {
        auto* view = wizard->findChild<QTreeView*>(QStringLiteral("drivesView"));
        if (view == nullptr || view->model() == nullptr)
            return;
        QAbstractItemModel* model = view->model();
        // Becomes the first child found, or a childless top row if that comes earlier: group A
        // with A1 and A2 gives A1. It is a plain index, not a persistent one, and is used across
        // the event processing in click, so the model must keep its rows meanwhile.
        QModelIndex firstLeaf;
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex top = model->index(row, 0);
            m_lines << QStringLiteral("tree: %1").arg(itemText(top));
            for (int child = 0; child < model->rowCount(top); ++child) {
                const QModelIndex series = model->index(child, 0, top);
                m_lines << QStringLiteral("tree:   %1").arg(itemText(series));
                if (!firstLeaf.isValid())
                    firstLeaf = series;
            }
            if (!firstLeaf.isValid() && model->rowCount(top) == 0)
                firstLeaf = top;
        }
        QAbstractButton* next = wizard->button(QWizard::NextButton);
        // Written again after the choice, so the two "next" lines show whether choosing a series
        // changed the button.
        m_lines << QStringLiteral("next: %1").arg(next->isEnabled() ? "enabled" : "disabled");
        if (!firstLeaf.isValid())
            return;

        // As a user does: open the group, click the series, press Next.
        // A click the busy view missed is repeated, as a person would.
        if (firstLeaf.parent().isValid() && !view->isExpanded(firstLeaf.parent())) {
            // The state is tested before each click, so a click that opened the group is not
            // followed by one that might close it. Each try waits 600 ms, so ten take about 6 of
            // the 60 seconds.
            for (int tries = 0; tries < 10 && !view->isExpanded(firstLeaf.parent()); ++tries)
                click(view, firstLeaf.parent());
            m_lines << QStringLiteral("expanded: %1").arg(view->isExpanded(firstLeaf.parent()) ? "yes" : "no");
        }
        for (int tries = 0; tries < 10 && view->currentIndex() != firstLeaf; ++tries)
            click(view, firstLeaf);
        m_lines << QStringLiteral("chosen: %1").arg(firstLeaf.data().toString());
        m_lines << QStringLiteral("next: %1").arg(next->isEnabled() ? "enabled" : "disabled");
        // click() does nothing on a disabled button; the page number then stays as it was and the
        // test below ends the walk.
        next->click();
        m_lines << QStringLiteral("page: %1").arg(wizard->currentId());
        if (wizard->currentId() != 2)
            return;
        shoot(wizard);

        auto* info = wizard->findChild<QLabel*>(QStringLiteral("firmwareScriptInfoLabel"));
        m_lines << QStringLiteral("info: %1").arg(info != nullptr && info->isVisible() ? info->text() : QString());
        QList<QWidget*> rows;
        if (auto* form = wizard->findChild<QFormLayout*>(QStringLiteral("firmwareInputContainerLayout"))) {
            for (int row = 0; row < form->rowCount(); ++row) {
                // A field that is a nested layout or a spacer has no widget and is passed over.
                if (QLayoutItem* item = form->itemAt(row, QFormLayout::FieldRole); item && item->widget())
                    rows << item->widget();
            }
        }
        QApplication::processEvents();  // lays the rows out
        for (QWidget* row : rows) {
            auto* label = row->findChild<QLabel*>();
            auto* script = row->findChild<QPushButton*>();
            const QString text = label ? label->text() : QString();
            // Text 120 pixels wide in a 100-pixel label is "clipped"; equal widths fit. A row
            // without a label also counts as clipped.
            const bool fits = label && label->contentsRect().width() >= label->fontMetrics().horizontalAdvance(text);
            m_lines << QStringLiteral("row: %1 | %2 | %3")
                           .arg(text, script ? script->text() : QString(), fits ? "fits" : "clipped");
        }
        if (!rows.isEmpty()) {
            if (auto* script = rows.first()->findChild<QPushButton*>())
                readEditor(script);
        }

        next->click();
        m_lines << QStringLiteral("page: %1").arg(wizard->currentId());
        shoot(wizard);
        if (auto* checks = wizard->findChild<QLayout*>(QStringLiteral("validatorInputContainerLayout"))) {
            for (int n = 0; n < checks->count(); ++n) {
                QWidget* row = checks->itemAt(n)->widget();
                if (row == nullptr)
                    continue;
                QStringList parts;
                if (auto* spin = row->findChild<QSpinBox*>())
                    parts << QString::number(spin->value());
                // Direct children only, because a spin box holds a line edit of its own: a full
                // search would list its number twice.
                for (const QLineEdit* edit : row->findChildren<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly))
                    parts << edit->text();
                const bool mask = QByteArray(row->metaObject()->className()).contains("Mask");
                m_lines << QStringLiteral("%1: %2").arg(mask ? "mask" : "token", parts.join(QLatin1Char(' ')));
            }
        }
    }

    // Opens the row's script editor and lists its template menu.
    void readEditor(QPushButton* script) {
        // Set before the click, because a modal editor keeps click() from returning; the timer
        // then fires inside the editor's own event loop.
        QTimer::singleShot(100, this, [this] {
            auto* editor = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (editor == nullptr)
                return;
            m_lines << QStringLiteral("editor: %1").arg(editor->windowTitle());
            if (auto* button = editor->findChild<QPushButton*>(QStringLiteral("loadTemplateButton"))) {
                for (const QAction* action : button->menu() ? button->menu()->actions() : QList<QAction*>())
                    m_lines << QStringLiteral("menu: %1").arg(action->text());
            }
            // Ends the editor's loop, so that script->click() returns and the walk goes on.
            editor->reject();
        });
        script->click();
    }

    // With KV_PROBE_SHOTS naming a folder, a picture of each page the walk
    // reaches, for a person to look at.
    static void shoot(QWizard* wizard) {
        const QString folder = qEnvironmentVariable("KV_PROBE_SHOTS");
        // The folder must exist already, since save() creates none. Page 2 becomes page2.png, and
        // a later picture of the same page replaces it.
        if (!folder.isEmpty())
            wizard->grab().save(QStringLiteral("%1/page%2.png").arg(folder).arg(wizard->currentId()));
    }

    static void click(QTreeView* view, const QModelIndex& index) {
        QTest::qWait(500);  // the view lays its items out late and animates expanding
        // Scrolled first, since visualRect gives the item's place in the viewport as it is now
        // scrolled; the click goes to the viewport in those same coordinates.
        view->scrollTo(index);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
        QTest::qWait(100);
    }

    static QString itemText(const QModelIndex& index) {
        const QVariant id = index.data(kDriveSeriesRole);
        return id.isValid() ? QStringLiteral("%1 [%2]").arg(index.data().toString(), id.toString())
                            : index.data().toString();
    }

    void finish() {
        if (m_done)
            return;
        // Set before writing, so whichever of the walk and the time limit comes second changes
        // nothing.
        m_done = true;
        QFile report(m_reportPath);
        if (report.open(QIODevice::WriteOnly | QIODevice::Truncate))
            report.write((m_lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
        report.close();
        // Queued, so the windows are not closed under the function that is still using them. The
        // exit code is 0 even after a timeout; only the report tells the difference.
        QTimer::singleShot(0, qApp, [] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                widget->close();
            QCoreApplication::exit(0);
        });
    }

    QString m_reportPath;
    QStringList m_lines;
    QTimer m_boxes;
    QTimer m_wait;
    bool m_done = false;
};

}  // namespace

class ProbePlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "probe.json")
public:
    // The key is matched without regard to case, and another key gives null. The probe is returned
    // without a parent, so its lifetime is the caller's matter.
    QObject* create(const QString& key, const QString& reportPath) override {
        if (key.compare(QLatin1String("pkgwizardprobe"), Qt::CaseInsensitive) != 0)
            return nullptr;
        return new Probe(reportPath);
    }
};

#include "ProbePlugin.moc"
