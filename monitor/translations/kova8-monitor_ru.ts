<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>main</name>
    <message>
        <source>Live chart, readouts, tare, limits and recording of KOVA8 modules.</source>
        <translation>Живой график, показания, тарирование, пределы и запись модулей KOVA8.</translation>
    </message>
    <message>
        <source>Opens the measurement setup FILE.</source>
        <translation>Открывает файл измерительной настройки ФАЙЛ.</translation>
    </message>
    <message>
        <source>FILE</source>
        <translation>ФАЙЛ</translation>
    </message>
    <message>
        <source>The crate server HOST:PORT, instead of the setup&apos;s.</source>
        <translation>Сервер крейтов ХОСТ:ПОРТ вместо указанного в настройке.</translation>
    </message>
    <message>
        <source>HOST:PORT</source>
        <translation>ХОСТ:ПОРТ</translation>
    </message>
    <message>
        <source>Where recordings go (default: the current folder).</source>
        <translation>Папка для записей (по умолчанию текущая).</translation>
    </message>
    <message>
        <source>DIR</source>
        <translation>ПАПКА</translation>
    </message>
    <message>
        <source>Closes the window after SECONDS, as Ctrl+Q does (for scripts).</source>
        <translation>Закрывает окно через СЕКУНДЫ, как Ctrl+Q (для сценариев).</translation>
    </message>
    <message>
        <source>SECONDS</source>
        <translation>СЕКУНДЫ</translation>
    </message>
    <message>
        <source>unexpected argument %1</source>
        <translation>лишний аргумент %1</translation>
    </message>
    <message>
        <source>--quit-after %1: must be a number of seconds above 0</source>
        <translation>--quit-after %1: нужно число секунд больше 0</translation>
    </message>
    <message>
        <source>--server %1: must be HOST:PORT, e.g. 127.0.0.1:11111</source>
        <translation>--server %1: нужно ХОСТ:ПОРТ, например 127.0.0.1:11111</translation>
    </message>
    <message>
        <source>--setup %1: no such file</source>
        <translation>--setup %1: нет такого файла</translation>
    </message>
</context>
<context>
    <name>monitor::TChannelDialog</name>
    <message>
        <source>Channel %1: scaling and limits</source>
        <translation>Канал %1: пересчёт и пределы</translation>
    </message>
    <message>
        <source>None (mV)</source>
        <translation>Нет (мВ)</translation>
    </message>
    <message>
        <source>Linear</source>
        <translation>Линейный</translation>
    </message>
    <message>
        <source>Bridge (mV/V)</source>
        <translation>Мост (мВ/В)</translation>
    </message>
    <message>
        <source>Strain (µε)</source>
        <translation>Деформация (мкм/м)</translation>
    </message>
    <message>
        <source>Scaling kind</source>
        <translation>Вид пересчёта</translation>
    </message>
    <message>
        <source>&amp;Scaling:</source>
        <translation>&amp;Пересчёт:</translation>
    </message>
    <message>
        <source>Unit</source>
        <translation>Единица</translation>
    </message>
    <message>
        <source>&amp;Unit:</source>
        <translation>&amp;Единица:</translation>
    </message>
    <message>
        <source>Factor per mV</source>
        <translation>Множитель на мВ</translation>
    </message>
    <message>
        <source>&amp;Factor per mV:</source>
        <translation>&amp;Множитель на мВ:</translation>
    </message>
    <message>
        <source>Offset</source>
        <translation>Смещение</translation>
    </message>
    <message>
        <source>&amp;Offset:</source>
        <translation>С&amp;мещение:</translation>
    </message>
    <message>
        <source>Take point &amp;%1</source>
        <translation>Взять точку &amp;%1</translation>
    </message>
    <message>
        <source>Take point %1 from the live reading</source>
        <translation>Взять точку %1 из текущего показания</translation>
    </message>
    <message>
        <source>not taken</source>
        <translation>не взята</translation>
    </message>
    <message>
        <source>Known value of point %1</source>
        <translation>Известное значение точки %1</translation>
    </message>
    <message>
        <source>known value:</source>
        <translation>известное значение:</translation>
    </message>
    <message>
        <source>no reading</source>
        <translation>нет показаний</translation>
    </message>
    <message>
        <source>%1 mV</source>
        <translation>%1 мВ</translation>
    </message>
    <message>
        <source>Factor and offset from the two &amp;points</source>
        <translation>Множитель и смещение по двум &amp;точкам</translation>
    </message>
    <message>
        <source>Factor and offset from the two points</source>
        <translation>Множитель и смещение по двум точкам</translation>
    </message>
    <message>
        <source>Take both points first</source>
        <translation>Сначала возьмите обе точки</translation>
    </message>
    <message>
        <source>The two points share their mV: no line through them</source>
        <translation>У точек одинаковые мВ: прямую не провести</translation>
    </message>
    <message>
        <source>Bridge configuration</source>
        <translation>Схема моста</translation>
    </message>
    <message>
        <source>&amp;Bridge:</source>
        <translation>&amp;Мост:</translation>
    </message>
    <message>
        <source>Gauge factor</source>
        <translation>Коэффициент тензочувствительности</translation>
    </message>
    <message>
        <source>&amp;Gauge factor:</source>
        <translation>&amp;Коэффициент тензочувствительности:</translation>
    </message>
    <message>
        <source>Poisson ratio</source>
        <translation>Коэффициент Пуассона</translation>
    </message>
    <message>
        <source>&amp;Poisson ratio:</source>
        <translation>Коэффициент &amp;Пуассона:</translation>
    </message>
    <message>
        <source>Limits (empty: none), in the channel&apos;s unit</source>
        <translation>Пределы (пусто: нет), в единицах канала</translation>
    </message>
    <message>
        <source>Warning &amp;low:</source>
        <translation>Предупреждение &amp;ниже:</translation>
    </message>
    <message>
        <source>Warning &amp;high:</source>
        <translation>Предупреждение &amp;выше:</translation>
    </message>
    <message>
        <source>Alarm l&amp;ow:</source>
        <translation>Тревога н&amp;иже:</translation>
    </message>
    <message>
        <source>Alarm h&amp;igh:</source>
        <translation>Тревога в&amp;ыше:</translation>
    </message>
    <message>
        <source>Warning low</source>
        <translation>Предупреждение ниже</translation>
    </message>
    <message>
        <source>Warning high</source>
        <translation>Предупреждение выше</translation>
    </message>
    <message>
        <source>Alarm low</source>
        <translation>Тревога ниже</translation>
    </message>
    <message>
        <source>Alarm high</source>
        <translation>Тревога выше</translation>
    </message>
    <message>
        <source>Hysteresis</source>
        <translation>Гистерезис</translation>
    </message>
    <message>
        <source>H&amp;ysteresis:</source>
        <translation>&amp;Гистерезис:</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Ошибка</translation>
    </message>
    <message>
        <source>%1 is not a number</source>
        <translation>%1: не число</translation>
    </message>
</context>
<context>
    <name>monitor::TChartPanel</name>
    <message>
        <source>1 s</source>
        <translation>1 с</translation>
    </message>
    <message>
        <source>10 s</source>
        <translation>10 с</translation>
    </message>
    <message>
        <source>1 min</source>
        <translation>1 мин</translation>
    </message>
    <message>
        <source>10 min</source>
        <translation>10 мин</translation>
    </message>
    <message>
        <source>1 h</source>
        <translation>1 ч</translation>
    </message>
    <message>
        <source>&amp;Width:</source>
        <translation>&amp;Ширина:</translation>
    </message>
    <message>
        <source>Chart width</source>
        <translation>Ширина графика</translation>
    </message>
    <message>
        <source>&amp;Autoscale</source>
        <translation>&amp;Автомасштаб</translation>
    </message>
    <message>
        <source>Autoscale</source>
        <translation>Автомасштаб</translation>
    </message>
    <message>
        <source>Scale low</source>
        <translation>Нижняя граница шкалы</translation>
    </message>
    <message>
        <source>Scale high</source>
        <translation>Верхняя граница шкалы</translation>
    </message>
    <message>
        <source>&amp;High:</source>
        <translation>&amp;До:</translation>
    </message>
    <message>
        <source>&amp;Pause</source>
        <translation>&amp;Пауза</translation>
    </message>
    <message>
        <source>Pause chart</source>
        <translation>Пауза графика</translation>
    </message>
    <message>
        <source>Scroll back through the history</source>
        <translation>Прокрутка истории назад</translation>
    </message>
    <message>
        <source>s</source>
        <translation>с</translation>
    </message>
    <message>
        <source>Live chart</source>
        <translation>Живой график</translation>
    </message>
    <message>
        <source>Move the mouse over the chart to read time and values</source>
        <translation>Наведите мышь на график, чтобы прочесть время и значения</translation>
    </message>
    <message>
        <source>Chart cursor</source>
        <translation>Курсор графика</translation>
    </message>
    <message>
        <source>%1 s</source>
        <translation>%1 с</translation>
    </message>
    <message>
        <source>&amp;Low:</source>
        <translation>&amp;От:</translation>
    </message>
</context>
<context>
    <name>monitor::TMonitorWindow</name>
    <message>
        <source>&amp;Record</source>
        <translation>&amp;Запись</translation>
    </message>
    <message>
        <source>Record</source>
        <translation>Запись</translation>
    </message>
    <message>
        <source>Record every sample (HDF5) and the blocks (CSV)</source>
        <translation>Записывать каждый отсчёт (HDF5) и блоки (CSV)</translation>
    </message>
    <message>
        <source>&amp;Tare all</source>
        <translation>&amp;Тарировать все</translation>
    </message>
    <message>
        <source>Tare all</source>
        <translation>Тарировать все</translation>
    </message>
    <message>
        <source>Reset min/max</source>
        <translation>Сбросить мин/макс</translation>
    </message>
    <message>
        <source>Not recording</source>
        <translation>Запись не идёт</translation>
    </message>
    <message>
        <source>Recording</source>
        <translation>Запись</translation>
    </message>
    <message>
        <source>Readouts</source>
        <translation>Показания</translation>
    </message>
    <message>
        <source>Channels and alarms</source>
        <translation>Каналы и тревоги</translation>
    </message>
    <message>
        <source>Module</source>
        <translation>Модуль</translation>
    </message>
    <message>
        <source>Channel</source>
        <translation>Канал</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Имя</translation>
    </message>
    <message>
        <source>Range</source>
        <translation>Диапазон</translation>
    </message>
    <message>
        <source>Unit</source>
        <translation>Единица</translation>
    </message>
    <message>
        <source>Scaling</source>
        <translation>Пересчёт</translation>
    </message>
    <message>
        <source>Tare, mV</source>
        <translation>Тара, мВ</translation>
    </message>
    <message>
        <source>Channels</source>
        <translation>Каналы</translation>
    </message>
    <message>
        <source>Time</source>
        <translation>Время</translation>
    </message>
    <message>
        <source>Value</source>
        <translation>Значение</translation>
    </message>
    <message>
        <source>Kind</source>
        <translation>Вид</translation>
    </message>
    <message>
        <source>Alarm list</source>
        <translation>Список тревог</translation>
    </message>
    <message>
        <source>&amp;File</source>
        <translation>&amp;Файл</translation>
    </message>
    <message>
        <source>&amp;Open setup…</source>
        <translation>&amp;Открыть настройку…</translation>
    </message>
    <message>
        <source>&amp;Save setup</source>
        <translation>&amp;Сохранить настройку</translation>
    </message>
    <message>
        <source>Save setup &amp;as…</source>
        <translation>Сохранить настройку &amp;как…</translation>
    </message>
    <message>
        <source>&amp;Quit</source>
        <translation>В&amp;ыход</translation>
    </message>
    <message>
        <source>&amp;Modules</source>
        <translation>&amp;Модули</translation>
    </message>
    <message>
        <source>&amp;Add module from the scan…</source>
        <translation>&amp;Добавить модуль из поиска…</translation>
    </message>
    <message>
        <source>&amp;Remove module…</source>
        <translation>&amp;Убрать модуль…</translation>
    </message>
    <message>
        <source>M&amp;easure</source>
        <translation>&amp;Измерение</translation>
    </message>
    <message>
        <source>&amp;Clear tares</source>
        <translation>&amp;Сбросить тару</translation>
    </message>
    <message>
        <source>&amp;Reset min/max</source>
        <translation>Сбросить &amp;мин/макс</translation>
    </message>
    <message>
        <source>R&amp;ecord / stop</source>
        <translation>&amp;Запись / стоп</translation>
    </message>
    <message>
        <source>Cannot open the setup %1: %2</source>
        <translation>Не открыть настройку %1: %2</translation>
    </message>
    <message>
        <source>Readout %1</source>
        <translation>Показание %1</translation>
    </message>
    <message>
        <source>Value of %1</source>
        <translation>Значение %1</translation>
    </message>
    <message>
        <source>Min and max of %1</source>
        <translation>Мин и макс %1</translation>
    </message>
    <message>
        <source>State of %1</source>
        <translation>Состояние %1</translation>
    </message>
    <message>
        <source>Tare of %1</source>
        <translation>Тара %1</translation>
    </message>
    <message>
        <source>Tare</source>
        <translation>Тарировать</translation>
    </message>
    <message>
        <source>Tare %1</source>
        <translation>Тарировать %1</translation>
    </message>
    <message>
        <source>Tare: the mean of the last second becomes zero</source>
        <translation>Тарирование: среднее за последнюю секунду становится нулём</translation>
    </message>
    <message>
        <source>No module: open a setup (Ctrl+O) or add a module from the scan (Modules menu).</source>
        <translation>Модулей нет: откройте настройку (Ctrl+O) или добавьте модуль из поиска (меню «Модули»).</translation>
    </message>
    <message>
        <source>Channel %1</source>
        <translation>Канал %1</translation>
    </message>
    <message>
        <source>Range of channel %1</source>
        <translation>Диапазон канала %1</translation>
    </message>
    <message>
        <source>Scaling of channel %1</source>
        <translation>Пересчёт канала %1</translation>
    </message>
    <message>
        <source>opening</source>
        <translation>открывается</translation>
    </message>
    <message>
        <source>running</source>
        <translation>идёт</translation>
    </message>
    <message>
        <source>clipping</source>
        <translation>на пределе</translation>
    </message>
    <message>
        <source>reopening</source>
        <translation>открывается снова</translation>
    </message>
    <message>
        <source>gone</source>
        <translation>потерян</translation>
    </message>
    <message>
        <source>missing, trying again</source>
        <translation>нет, пробую снова</translation>
    </message>
    <message>
        <source>min %1   max %2</source>
        <translation>мин %1   макс %2</translation>
    </message>
    <message>
        <source>min —   max —</source>
        <translation>мин —   макс —</translation>
    </message>
    <message>
        <source>tare %1 mV</source>
        <translation>тара %1 мВ</translation>
    </message>
    <message>
        <source>back to normal</source>
        <translation>в норме</translation>
    </message>
    <message>
        <source>warning low</source>
        <translation>предупреждение, ниже</translation>
    </message>
    <message>
        <source>warning high</source>
        <translation>предупреждение, выше</translation>
    </message>
    <message>
        <source>alarm low</source>
        <translation>тревога, ниже</translation>
    </message>
    <message>
        <source>alarm high</source>
        <translation>тревога, выше</translation>
    </message>
    <message>
        <source>Recording stopped: %1</source>
        <translation>Запись остановлена: %1</translation>
    </message>
    <message>
        <source>Recording stopped: less than %1 free on the disk of %2; the files are whole</source>
        <translation>Запись остановлена: на диске с %2 свободно меньше %1; файлы целы</translation>
    </message>
    <message>
        <source>Recording %1 — %2, %3</source>
        <translation>Запись %1 — %2, %3</translation>
    </message>
    <message>
        <source>Recording stopped</source>
        <translation>Запись остановлена</translation>
    </message>
    <message>
        <source>Cannot record: %1</source>
        <translation>Запись невозможна: %1</translation>
    </message>
    <message>
        <source>Stop &amp;recording</source>
        <translation>Остановить &amp;запись</translation>
    </message>
    <message>
        <source>Stop recording</source>
        <translation>Остановить запись</translation>
    </message>
    <message>
        <source>Recorded %1 (%2)</source>
        <translation>Записано %1 (%2)</translation>
    </message>
    <message>
        <source>No samples to tare from yet</source>
        <translation>Ещё нет отсчётов для тарирования</translation>
    </message>
    <message>
        <source>Open setup</source>
        <translation>Открыть настройку</translation>
    </message>
    <message>
        <source>Setup (*.json)</source>
        <translation>Настройка (*.json)</translation>
    </message>
    <message>
        <source>Save setup</source>
        <translation>Сохранить настройку</translation>
    </message>
    <message>
        <source>Saved %1</source>
        <translation>Сохранено %1</translation>
    </message>
    <message>
        <source>Save setup as</source>
        <translation>Сохранить настройку как</translation>
    </message>
    <message>
        <source>The server %1 is not HOST:PORT</source>
        <translation>Сервер %1 — не ХОСТ:ПОРТ</translation>
    </message>
    <message>
        <source>Scanning the crates at %1…</source>
        <translation>Поиск крейтов на %1…</translation>
    </message>
    <message>
        <source>The scan found no KOVA8 module</source>
        <translation>Поиск не нашёл модулей KOVA8</translation>
    </message>
    <message>
        <source>Add module</source>
        <translation>Добавить модуль</translation>
    </message>
    <message>
        <source>Module (crate:slot):</source>
        <translation>Модуль (крейт:слот):</translation>
    </message>
    <message>
        <source>%1:%2 is in the setup already</source>
        <translation>%1:%2 уже есть в настройке</translation>
    </message>
    <message>
        <source>Remove module</source>
        <translation>Убрать модуль</translation>
    </message>
    <message>
        <source>untitled setup</source>
        <translation>настройка без имени</translation>
    </message>
    <message>
        <source>Scaling and limits</source>
        <translation>Пересчёт и пределы</translation>
    </message>
    <message>
        <source>Edit…</source>
        <translation>Изменить…</translation>
    </message>
    <message>
        <source>Edit scaling and limits of channel %1</source>
        <translation>Изменить пересчёт и пределы канала %1</translation>
    </message>
    <message>
        <source>New files every</source>
        <translation>Новые файлы каждые</translation>
    </message>
    <message>
        <source>never</source>
        <translation>никогда</translation>
    </message>
    <message>
        <source> min</source>
        <translation> мин</translation>
    </message>
    <message>
        <source>New files every so many minutes</source>
        <translation>Новые файлы каждые столько минут</translation>
    </message>
    <message>
        <source>or</source>
        <translation>или</translation>
    </message>
    <message>
        <source>any size</source>
        <translation>любой размер</translation>
    </message>
    <message>
        <source> MB</source>
        <translation> МБ</translation>
    </message>
    <message>
        <source>New files every so many megabytes</source>
        <translation>Новые файлы каждые столько мегабайт</translation>
    </message>
    <message>
        <source>Cannot begin new files: %1</source>
        <translation>Не начать новые файлы: %1</translation>
    </message>
    <message>
        <source>Reset m&amp;in/max</source>
        <translation>Сбросить ми&amp;н/макс</translation>
    </message>
    <message>
        <source>&amp;Channels</source>
        <translation>&amp;Каналы</translation>
    </message>
    <message>
        <source>Alarm&amp;s</source>
        <translation>Т&amp;ревоги</translation>
    </message>
</context>
</TS>
