<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="ru_RU">
<context>
    <name>RecorderMsg</name>
    <message>
        <source>стандартный вывод</source>
        <translation>standard output</translation>
    </message>
    <message>
        <source>не могу открыть файл «%1»: %2</source>
        <translation>cannot open the file &apos;%1&apos;: %2</translation>
    </message>
    <message>
        <source>файл «%1» уже содержит другие столбцы; укажите другой файл или те же каналы и --stats, что и в нём</source>
        <translation>the file &apos;%1&apos; already has other columns; name another file, or the same channels and --stats as in it</translation>
    </message>
    <message>
        <source>не могу записать в %1: %2; последняя строка файла может быть неполной</source>
        <translation>cannot write to %1: %2; the file&apos;s last line may be incomplete</translation>
    </message>
    <message>
        <source>не могу записать в %1: %2</source>
        <translation>cannot write to %1: %2</translation>
    </message>
    <message>
        <source>не могу сбросить на диск %1: %2</source>
        <translation>cannot flush %1 to disk: %2</translation>
    </message>
    <message>
        <source>не могу прочитать %1: %2</source>
        <translation>cannot read %1: %2</translation>
    </message>
    <message>
        <source>не могу отрезать неполную последнюю строку %1: %2</source>
        <translation>cannot cut the incomplete last line off %1: %2</translation>
    </message>
    <message>
        <source>его описание не читается (%1)</source>
        <translation>its description cannot be read (%1)</translation>
    </message>
    <message>
        <source>%1 %2, а не %3</source>
        <translation>%1 %2, not %3</translation>
    </message>
    <message>
        <source>крейт</source>
        <translation>crate</translation>
    </message>
    <message>
        <source>слот</source>
        <translation>slot</translation>
    </message>
    <message>
        <source>модуль</source>
        <translation>module</translation>
    </message>
    <message>
        <source>частота отсчётов, Гц</source>
        <translation>sample rate (Hz)</translation>
    </message>
    <message>
        <source>каналы</source>
        <translation>channels</translation>
    </message>
    <message>
        <source>коды диапазонов</source>
        <translation>range codes</translation>
    </message>
    <message>
        <source>опорное напряжение, В</source>
        <translation>reference voltage (V)</translation>
    </message>
    <message>
        <source>файл «%1» записан с другим модулем или настройками: %2 (%3); укажите другой файл</source>
        <translation>the file &apos;%1&apos; was recorded with another module or other settings: %2 (%3); name another file</translation>
    </message>
    <message>
        <source>последняя строка файла «%1» была неполной: отрезано байт: %2</source>
        <translation>the last line of the file &apos;%1&apos; was incomplete: %2 bytes cut off</translation>
    </message>
    <message>
        <source>не могу записать описание записи %1: %2</source>
        <translation>cannot write the recording&apos;s description %1: %2</translation>
    </message>
    <message>
        <source>«%1»</source>
        <translation>&apos;%1&apos;</translation>
    </message>
    <message>
        <source>ошибка HDF5</source>
        <translation>HDF5 error</translation>
    </message>
    <message>
        <source>%1 в файле %2, сейчас %3</source>
        <translation>%1 in the file: %2, now: %3</translation>
    </message>
    <message>
        <source>частота, Гц,</source>
        <translation>sample rate (Hz)</translation>
    </message>
    <message>
        <source>опорное напряжение, В,</source>
        <translation>reference voltage (V)</translation>
    </message>
    <message>
        <source>--raw %1 — не файл HDF5; укажите новый файл или файл прежней записи</source>
        <translation>--raw %1 is not an HDF5 file; name a new file or the file of an earlier recording</translation>
    </message>
    <message>
        <source>не открывается для записи</source>
        <translation>cannot be opened for writing</translation>
    </message>
    <message>
        <source>--raw %1 — файл HDF5 не от kova8-record; укажите новый файл или файл прежней записи</source>
        <translation>--raw %1 is an HDF5 file not written by kova8-record; name a new file or the file of an earlier recording</translation>
    </message>
    <message>
        <source>--raw %1 хранит другую запись, дописывать в него нельзя: %2</source>
        <translation>--raw %1 holds another recording and cannot be appended to: %2</translation>
    </message>
    <message>
        <source>не создаётся</source>
        <translation>cannot be created</translation>
    </message>
    <message>
        <source>не записывается</source>
        <translation>cannot be written</translation>
    </message>
    <message>
        <source>--raw %1: сегмент %2 уже есть</source>
        <translation>--raw %1: segment %2 already exists</translation>
    </message>
    <message>
        <source>сегмент %1 не создаётся</source>
        <translation>segment %1 cannot be created</translation>
    </message>
    <message>
        <source>не растёт</source>
        <translation>cannot be extended</translation>
    </message>
    <message>
        <source>--raw %1: отсчёты до начала сегмента</source>
        <translation>--raw %1: samples before a segment began</translation>
    </message>
    <message>
        <source>не укорачивается</source>
        <translation>cannot be truncated</translation>
    </message>
    <message>
        <source>не закрывается</source>
        <translation>cannot be closed</translation>
    </message>
    <message>
        <source>в слоте %1 нет модуля KOVA8; модули KOVA8 в слотах: нет (kova8-record --list)</source>
        <translation>no KOVA8 module in slot %1; KOVA8 modules are in slots: none (kova8-record --list)</translation>
    </message>
    <message>
        <source>в слоте %1 нет модуля KOVA8; модули KOVA8 в слотах: %2 (kova8-record --list)</source>
        <translation>no KOVA8 module in slot %1; KOVA8 modules are in slots: %2 (kova8-record --list)</translation>
    </message>
    <message>
        <source>в слоте %1 крейта «%2» нет модуля KOVA8; модули KOVA8 в слотах: нет (kova8-record --list)</source>
        <translation>no KOVA8 module in slot %1 of crate &apos;%2&apos;; KOVA8 modules are in slots: none (kova8-record --list)</translation>
    </message>
    <message>
        <source>в слоте %1 крейта «%2» нет модуля KOVA8; модули KOVA8 в слотах: %3 (kova8-record --list)</source>
        <translation>no KOVA8 module in slot %1 of crate &apos;%2&apos;; KOVA8 modules are in slots: %3 (kova8-record --list)</translation>
    </message>
    <message>
        <source>не могу получить список крейтов у сервера %1: сервер не запущен или не отвечает</source>
        <translation>cannot get the list of crates from the server %1: the server is not running or does not answer</translation>
    </message>
    <message>
        <source>крейт «%1» не найден; есть: ни одного (kova8-record --list)</source>
        <translation>crate &apos;%1&apos; not found; there are none (kova8-record --list)</translation>
    </message>
    <message>
        <source>крейт «%1» не найден; есть: %2 (kova8-record --list)</source>
        <translation>crate &apos;%1&apos; not found; there are: %2 (kova8-record --list)</translation>
    </message>
    <message>
        <source>не могу опросить слоты крейта «%1»</source>
        <translation>cannot query the slots of crate &apos;%1&apos;</translation>
    </message>
    <message>
        <source>не найдено ни одного модуля KOVA8</source>
        <translation>no KOVA8 module found</translation>
    </message>
    <message>
        <source>в крейте «%1» нет модулей KOVA8</source>
        <translation>crate &apos;%1&apos; has no KOVA8 modules</translation>
    </message>
    <message>
        <source>модуль KOVA8 в слоте %1 крейта «%2» занят: его открыла другая программа</source>
        <translation>the KOVA8 module in slot %1 of crate &apos;%2&apos; is busy: another program has opened it</translation>
    </message>
    <message>
        <source>не могу открыть модуль KOVA8 в слоте %1 крейта «%2» (прошивка «%3»)</source>
        <translation>cannot open the KOVA8 module in slot %1 of crate &apos;%2&apos; (firmware &apos;%3&apos;)</translation>
    </message>
    <message>
        <source>крейт,слот,модуль,вариант,прошивка,частота_Гц,состояние</source>
        <translation>crate,slot,module,variant,firmware,rate_hz,state</translation>
    </message>
    <message>
        <source>занят</source>
        <translation>busy</translation>
    </message>
    <message>
        <source>не открывается</source>
        <translation>does not open</translation>
    </message>
    <message>
        <source>каналы от 1 до 8 через запятую, подряд идущие через дефис, например --channels 1,3-8</source>
        <translation>channels 1 to 8 separated by commas, consecutive ones joined by a hyphen, e.g. --channels 1,3-8</translation>
    </message>
    <message>
        <source>--channels: %1 — не канал и не ряд каналов; %2</source>
        <translation>--channels: %1 is neither a channel nor a range of channels; %2</translation>
    </message>
    <message>
        <source>--channels: канал %1 указан дважды; %2</source>
        <translation>--channels: channel %1 is given twice; %2</translation>
    </message>
    <message>
        <source>%1 (или +-80, +-40, +-20, +-10)</source>
        <translation>%1 (or +-80, +-40, +-20, +-10)</translation>
    </message>
    <message>
        <source>--settings: файл %1 не найден или не читается; укажите файл настроек программы, например --settings Kova8_Duvu.ini</source>
        <translation>--settings: the file %1 does not exist or cannot be read; name the program&apos;s settings file, e.g. --settings Kova8_Duvu.ini</translation>
    </message>
    <message>
        <source>--settings: в файле %1 для канала %2 не выбран диапазон; выберите его в программе и сохраните настройки или укажите --ranges</source>
        <translation>--settings: the file %1 selects no range for channel %2; select one in the program and save the settings, or give --ranges</translation>
    </message>
    <message>
        <source>--settings: в файле %1 не выбрано опорное напряжение; укажите --reference 2.5 или 5.0</source>
        <translation>--settings: the file %1 selects no reference voltage; give --reference 2.5 or 5.0</translation>
    </message>
    <message>
        <source>--settings: время сбора данных в файле %1 не больше нуля; укажите --block SECONDS</source>
        <translation>--settings: the acquisition time in the file %1 is not above zero; give --block SECONDS</translation>
    </message>
    <message>
        <source>сервер крейтов работает на этом компьютере: --server 127.0.0.1:PORT</source>
        <translation>the crate server runs on this computer: --server 127.0.0.1:PORT</translation>
    </message>
    <message>
        <source>--server: %1 — нет порта; %2</source>
        <translation>--server: %1 has no port; %2</translation>
    </message>
    <message>
        <source>--server: %1 — не адрес IPv4; %2</source>
        <translation>--server: %1 is not an IPv4 address; %2</translation>
    </message>
    <message>
        <source>--server: %1 — не этот компьютер; %2</source>
        <translation>--server: %1 is not this computer; %2</translation>
    </message>
    <message>
        <source>--server: %1 — не порт (1–65535); %2</source>
        <translation>--server: %1 is not a port (1-65535); %2</translation>
    </message>
    <message>
        <source>сервер крейтов на этом компьютере (%1)</source>
        <translation>crate server on this computer (%1)</translation>
    </message>
    <message>
        <source>серийный номер крейта (любой крейт)</source>
        <translation>crate serial number (any crate)</translation>
    </message>
    <message>
        <source>--crate: %1 — серийный номер крейта от 1 до 15 знаков, например --crate 2T000002 (их показывает kova8-record --list)</source>
        <translation>--crate: %1: a crate serial number is 1 to 15 characters, e.g. --crate 2T000002 (kova8-record --list shows them)</translation>
    </message>
    <message>
        <source>слот модуля 1–16 (первый найденный KOVA8)</source>
        <translation>module slot 1-16 (the first KOVA8 found)</translation>
    </message>
    <message>
        <source>--slot: %1 — слот от 1 до 16, например --slot 3</source>
        <translation>--slot: %1: a slot is 1 to 16, e.g. --slot 3</translation>
    </message>
    <message>
        <source>каналы, например 1,3-8 (1-8)</source>
        <translation>channels, e.g. 1,3-8 (1-8)</translation>
    </message>
    <message>
        <source>диапазон для всех каналов или по одному на канал из --channels:
±80 ±40 ±20 ±10 0...80 0...40 0...20 0...10, ± можно писать
как +- (±80)</source>
        <translation>one range for all channels or one per channel of --channels:
±80 ±40 ±20 ±10 0...80 0...40 0...20 0...10; ± may be written
as +- (±80)</translation>
    </message>
    <message>
        <source>--ranges: %1 — нет такого диапазона; есть %2</source>
        <translation>--ranges: %1: no such range; there are %2</translation>
    </message>
    <message>
        <source>опорное напряжение 2.5 или 5.0 В; 2.5 только у модулей с
вариантом не 0 (5.0)</source>
        <translation>reference voltage 2.5 or 5.0 V; 2.5 only on modules whose
variant is not 0 (5.0)</translation>
    </message>
    <message>
        <source>--reference: %1 — опорное напряжение 2.5 или 5.0 (вольт), например --reference 5.0</source>
        <translation>--reference: %1: the reference voltage is 2.5 or 5.0 (volts), e.g. --reference 5.0</translation>
    </message>
    <message>
        <source>время одного блока (0.5)</source>
        <translation>length of one block (0.5)</translation>
    </message>
    <message>
        <source>--block: %1 — время блока в секундах, больше нуля, например --block 0.5</source>
        <translation>--block: %1: the block length is in seconds, above zero, e.g. --block 0.5</translation>
    </message>
    <message>
        <source>записать N блоков (без конца)</source>
        <translation>record N blocks (no end)</translation>
    </message>
    <message>
        <source>--blocks: %1 — число блоков, целое больше нуля, например --blocks 100</source>
        <translation>--blocks: %1: the number of blocks is a whole number above zero, e.g. --blocks 100</translation>
    </message>
    <message>
        <source>записывать столько секунд (без конца)</source>
        <translation>record for this many seconds (no end)</translation>
    </message>
    <message>
        <source>--duration: %1 — длительность записи в секундах, больше нуля, например --duration 3600</source>
        <translation>--duration: %1: the recording length is in seconds, above zero, e.g. --duration 3600</translation>
    </message>
    <message>
        <source>к среднему каждого канала ещё минимум, максимум и СКО</source>
        <translation>add each channel&apos;s minimum, maximum and standard deviation to its mean</translation>
    </message>
    <message>
        <source>дописывать в файл; - — в стандартный вывод (стандартный вывод;
с --raw и без --output CSV не пишется)</source>
        <translation>append to the file; - for standard output (standard output;
with --raw and without --output no CSV is written)</translation>
    </message>
    <message>
        <source>--output: нужно имя файла, например --output record.csv (без --output запись идёт в стандартный вывод)</source>
        <translation>--output: a file name is needed, e.g. --output record.csv (without --output rows go to standard output)</translation>
    </message>
    <message>
        <source>каждый отсчёт каждого канала в мВ в файл HDF5</source>
        <translation>every sample of every channel in mV into an HDF5 file</translation>
    </message>
    <message>
        <source>--raw: файлу HDF5 нужно имя, в стандартный вывод он не пишется; например --raw record.h5</source>
        <translation>--raw: the HDF5 file needs a name, it is not written to standard output; e.g. --raw record.h5</translation>
    </message>
    <message>
        <source>--raw: нужно имя файла HDF5, например --raw record.h5</source>
        <translation>--raw: an HDF5 file name is needed, e.g. --raw record.h5</translation>
    </message>
    <message>
        <source>сбрасывать каждую строку на диск до следующего блока</source>
        <translation>flush each row to disk before the next block</translation>
    </message>
    <message>
        <source>без хода записи на терминале, только ошибки</source>
        <translation>no progress on the terminal, errors only</translation>
    </message>
    <message>
        <source>прекратить попытки снова открыть модуль через S секунд
(пробовать без конца)</source>
        <translation>stop trying to reopen the module after S seconds
(keep trying)</translation>
    </message>
    <message>
        <source>--give-up-after: %1 — время в секундах, больше нуля, например --give-up-after 600</source>
        <translation>--give-up-after: %1: the time is in seconds, above zero, e.g. --give-up-after 600</translation>
    </message>
    <message>
        <source>каналы, диапазоны, опорное напряжение и время сбора из файла
настроек программы KOVA8_Duvu; параметры командной строки
важнее файла</source>
        <translation>channels, ranges, reference voltage and acquisition time from
the KOVA8_Duvu program&apos;s settings file; command-line options
win over the file</translation>
    </message>
    <message>
        <source>--settings: нужно имя файла настроек, например --settings Kova8_Duvu.ini</source>
        <translation>--settings: a settings file name is needed, e.g. --settings Kova8_Duvu.ini</translation>
    </message>
    <message>
        <source>показать крейты и модули KOVA8 и выйти</source>
        <translation>list the crates and KOVA8 modules and exit</translation>
    </message>
    <message>
        <source>версия программы</source>
        <translation>show the program&apos;s version</translation>
    </message>
    <message>
        <source>эта справка</source>
        <translation>show this help</translation>
    </message>
    <message>
        <source>неизвестный параметр %1</source>
        <translation>unknown option %1</translation>
    </message>
    <message>
        <source>%1 не принимает значения</source>
        <translation>%1 takes no value</translation>
    </message>
    <message>
        <source>параметру %1 нужно значение</source>
        <translation>option %1 needs a value</translation>
    </message>
    <message>
        <source>параметры не разобраны</source>
        <translation>the options could not be parsed</translation>
    </message>
    <message>
        <source>Справка: kova8-record --help</source>
        <translation>Help: kova8-record --help</translation>
    </message>
    <message>
        <source>лишний аргумент %1; все параметры начинаются с --</source>
        <translation>unexpected argument %1; all options begin with --</translation>
    </message>
    <message>
        <source>%1 сочетается только с --server</source>
        <translation>%1 goes only with --server</translation>
    </message>
    <message>
        <source>--blocks и --duration вместе не задаются: укажите что-то одно</source>
        <translation>--blocks and --duration cannot be given together: choose one</translation>
    </message>
    <message>
        <source>--raw и --output: один и тот же файл %1; укажите разные файлы</source>
        <translation>--raw and --output name the same file %1; name different files</translation>
    </message>
    <message>
        <source>--ranges: задано диапазонов %1, каналов %2; укажите один диапазон для всех каналов или по одному на каждый канал в порядке --channels</source>
        <translation>--ranges: %1 ranges given for %2 channels; give one range for all channels or one per channel in the order of --channels</translation>
    </message>
    <message>
        <source>
Столбцы: time_utc,elapsed_s,block,segment,samples, затем для каждого канала
chN_mean_mV, с --stats chN_min_mV,chN_max_mV,chN_std_mV, и chN_clipped.
Коды выхода: 0 — запись окончена или прервана; 1 — ошибка записи или устройства;
2 — неверные параметры, крейт, слот или опорное напряжение.
Подробнее: man kova8-record
</source>
        <translation>
Columns: time_utc,elapsed_s,block,segment,samples, then for each channel
chN_mean_mV, with --stats chN_min_mV,chN_max_mV,chN_std_mV, and chN_clipped.
Exit codes: 0: the recording ended or was interrupted; 1: a write or device error;
2: bad options, crate, slot or reference voltage.
More: man kova8-record
</translation>
    </message>
    <message>
        <source>Недопустимое время сбора данных!</source>
        <translation>Invalid acquisition time!</translation>
    </message>
    <message>
        <source>Слишком малое время сбора данных: не набирается ни одного отсчёта!</source>
        <translation>Acquisition time too short: not a single sample fits in it!</translation>
    </message>
    <message>
        <source>Слишком большое время сбора данных!</source>
        <translation>Acquisition time too long!</translation>
    </message>
    <message>
        <source>запись прервана во время повторного открытия модуля, записано блоков: %1</source>
        <translation>recording interrupted while reopening the module; blocks recorded: %1</translation>
    </message>
    <message>
        <source>%1; ждал %2 с</source>
        <translation>%1; waited %2 s</translation>
    </message>
    <message>
        <source>%1; пробую снова каждую секунду не дольше %2 с</source>
        <translation>%1; retrying every second for up to %2 s</translation>
    </message>
    <message>
        <source>запись прервана до начала</source>
        <translation>recording interrupted before it began</translation>
    </message>
    <message>
        <source>модуль %1 (вариант 0) работает только с опорным напряжением 5.0 В: --reference 5.0</source>
        <translation>module %1 (variant 0) works only with a 5.0 V reference: --reference 5.0</translation>
    </message>
    <message>
        <source>не выбрано ни одного канала: --channels 1-8</source>
        <translation>no channel selected: --channels 1-8</translation>
    </message>
    <message>
        <source>модуль не принял параметры АЦП</source>
        <translation>the module did not accept the ADC settings</translation>
    </message>
    <message>
        <source>частота отсчётов модуля сменилась с %1 на %2 Гц; запись окончена</source>
        <translation>the module&apos;s sample rate changed from %1 to %2 Hz; recording ended</translation>
    </message>
    <message>
        <source>--block %1: %2 (частота отсчётов %3 Гц)</source>
        <translation>--block %1: %2 (sample rate %3 Hz)</translation>
    </message>
    <message>
        <source>поток данных модуля остановился: нет отсчётов %1 с</source>
        <translation>the module&apos;s data stream stopped: no samples for %1 s</translation>
    </message>
    <message>
        <source>связь с модулем прервана</source>
        <translation>the connection to the module was lost</translation>
    </message>
    <message>
        <source>с модуля приняты искажённые данные</source>
        <translation>corrupt data received from the module</translation>
    </message>
    <message>
        <source>модуль не закрылся за %1 с: сервер не отвечает; он закроет модуль, когда связь оборвётся</source>
        <translation>the module did not close within %1 s: the server does not answer; it will close the module when the connection drops</translation>
    </message>
    <message>
        <source>канал %1: отсчёты на пределе диапазона %2 с блока %3</source>
        <translation>channel %1: samples at the limit of the %2 range from block %3</translation>
    </message>
    <message>
        <source>канал %1: отсчёты снова в пределах диапазона %2 с блока %3</source>
        <translation>channel %1: samples back within the %2 range from block %3</translation>
    </message>
    <message>
        <source>модуль не запустил сбор данных</source>
        <translation>the module did not start acquisition</translation>
    </message>
    <message>
        <source>запись прервана: неполный блок %1 отброшен, записано блоков: %2</source>
        <translation>recording interrupted: incomplete block %1 discarded; blocks recorded: %2</translation>
    </message>
    <message>
        <source>%1; модуль закрыт, открываю его снова каждую секунду не дольше %2 с</source>
        <translation>%1; module closed, reopening it every second for up to %2 s</translation>
    </message>
    <message>
        <source>%1; модуль закрыт, открываю его снова каждую секунду</source>
        <translation>%1; module closed, reopening it every second</translation>
    </message>
    <message>
        <source>модуль не открылся за %1 с; запись окончена</source>
        <translation>the module did not open within %1 s; recording ended</translation>
    </message>
    <message>
        <source>модуль снова открыт, запись продолжается с блока %1, сегмент %2</source>
        <translation>module open again, recording continues from block %1, segment %2</translation>
    </message>
    <message>
        <source>%1; запись окончена, в файле целые строки блоков 0–(нет)</source>
        <translation>%1; recording ended, the file holds no whole block rows</translation>
    </message>
    <message>
        <source>%1; запись окончена, в файле целые строки блоков 0–%2</source>
        <translation>%1; recording ended, the file holds whole rows of blocks 0-%2</translation>
    </message>
    <message>
        <source>записано блоков: %1, сегментов: %2, разрывов: %3, блоков с отсчётами на пределе диапазона: %4</source>
        <translation>blocks recorded: %1, segments: %2, gaps: %3, blocks with samples at the range limit: %4</translation>
    </message>
    <message>
        <source>блоков %1, %2, мВ: %3</source>
        <translation>blocks %1, %2, mV: %3</translation>
    </message>
    <message>
        <source>модуль в слоте SLOT крейта CRATE; повторяется для записи
нескольких модулей сразу (вместо --crate и --slot)</source>
        <translation>the module in slot SLOT of crate CRATE; repeat it to record
several modules at once (instead of --crate and --slot)</translation>
    </message>
    <message>
        <source>--module: %1 — нужно КРЕЙТ:СЛОТ, серийный номер крейта и слот от 1 до 16, например --module 2T000002:3</source>
        <translation>--module: %1: give CRATE:SLOT, a crate serial number and a slot from 1 to 16, e.g. --module 2T000002:3</translation>
    </message>
    <message>
        <source>--module: %1 указан дважды</source>
        <translation>--module: %1 is given twice</translation>
    </message>
    <message>
        <source>закончить запись, когда на диске файла остаётся меньше
SIZE (байты или с K, M, G; 100M)</source>
        <translation>end the recording when the disk of a file has less than SIZE
free (bytes, or with K, M, G; 100M)</translation>
    </message>
    <message>
        <source>--min-free: %1 — размер в байтах или с K, M, G, например --min-free 500M</source>
        <translation>--min-free: %1: a size in bytes, or with K, M, G, e.g. --min-free 500M</translation>
    </message>
    <message>
        <source>--%1 указан дважды; укажите его один раз</source>
        <translation>--%1 is given twice; give it once</translation>
    </message>
    <message>
        <source>--module вместе с --crate или --slot не задаётся: укажите модули одним способом</source>
        <translation>--module cannot go with --crate or --slot: name the modules one way</translation>
    </message>
    <message>
        <source>--output -: в стандартный вывод пишется CSV одного модуля; для нескольких модулей укажите имя файла</source>
        <translation>--output -: standard output takes the CSV of one module; for several modules name a file</translation>
    </message>
    <message>
        <source>на диске с файлом %1 свободно меньше %2 (--min-free); запись окончена, файлы целы</source>
        <translation>the disk of %1 has less than %2 free (--min-free); recording ended, the files are whole</translation>
    </message>
    <message>
        <source> (открываю снова)</source>
        <translation> (reopening)</translation>
    </message>
    <message>
        <source> (готово)</source>
        <translation> (done)</translation>
    </message>
    <message>
        <source>--raw %1: папки %2 нет</source>
        <translation>--raw %1: the folder %2 does not exist</translation>
    </message>
    <message>
        <source>--settings: в файле %1 значение %2 ключа %3 не читается по правилам программы; взято %4, как взяла бы она</source>
        <translation>--settings: in the file %1 the value %2 of the key %3 cannot be read by the program&apos;s rules; %4 was taken, as the program would take it</translation>
    </message>
    <message>
        <source>--settings: в файле %1 нет ни одного ключа раздела %2 программы KOVA8_Duvu (её файл настроек — в кодировке Windows-1251); взяты её значения по умолчанию</source>
        <translation>--settings: the file %1 holds no key of the KOVA8_Duvu program&apos;s section %2 (its settings file is in the Windows-1251 encoding); the program&apos;s defaults were taken</translation>
    </message>
    <message>
        <source>не могу открыть модуль KOVA8 в слоте %1 крейта «%2»: нет файла прошивки «%3» (он лежит рядом с программой или в текущей папке)</source>
        <translation>cannot open the KOVA8 module in slot %1 of crate &apos;%2&apos;: there is no firmware file &apos;%3&apos; (it lies beside the program or in the current folder)</translation>
    </message>
    <message>
        <source>не могу открыть модуль KOVA8 в слоте %1 крейта «%2»: файл прошивки «%3» не читается (%4)</source>
        <translation>cannot open the KOVA8 module in slot %1 of crate &apos;%2&apos;: the firmware file &apos;%3&apos; cannot be read (%4)</translation>
    </message>
    <message>
        <source>запись на диск не успевает за модулями: очередь к файлам переполнена; запись окончена</source>
        <translation>writing to disk cannot keep up with the modules: the queue to the files is full; recording ended</translation>
    </message>
    <message>
        <source>файл измерительной настройки (JSON): модули, каналы, диапазоны,
опорное напряжение, блок, тара и пересчёт в единицы; в CSV рядом
с мВ — значения в единицах; параметры командной строки важнее</source>
        <translation>a measurement setup file (JSON): modules, channels, ranges,
reference voltage, block, tare and scaling to units; the CSV gets
the values in units beside the mV; command-line options win</translation>
    </message>
    <message>
        <source>--setup: нужно имя файла настройки, например --setup rig.json</source>
        <translation>--setup: a setup file name is needed, e.g. --setup rig.json</translation>
    </message>
    <message>
        <source>--setup и --settings вместе не задаются: укажите что-то одно</source>
        <translation>--setup and --settings cannot be given together: choose one</translation>
    </message>
    <message>
        <source>--setup %1: %2</source>
        <translation>--setup %1: %2</translation>
    </message>
    <message>
        <source>--setup %1: в настройке нет ни одного модуля</source>
        <translation>--setup %1: the setup has no module</translation>
    </message>
    <message>
        <source>--setup %1: server: %2</source>
        <translation>--setup %1: server: %2</translation>
    </message>
    <message>
        <source>Использование:
  kova8-record [--server 127.0.0.1:PORT] [--crate SERIAL] [--slot N] [--module CRATE:SLOT]…
               [--channels LIST] [--ranges R[,R…]] [--reference 2.5|5.0] [--block SECONDS]
               [--blocks N | --duration SECONDS] [--stats] [--output FILE] [--raw FILE]
               [--sync] [--min-free SIZE] [--quiet] [--give-up-after SECONDS] [--settings FILE]
               [--setup FILE]
  kova8-record --list [--server 127.0.0.1:PORT]
  kova8-record --version | -h | --help

Записывает средние значения каналов модуля KOVA8 по каждому блоку в CSV, без пропуска
отсчётов между блоками, пока не достигнут конец записи или не нажато Ctrl+C.

</source>
        <translation>Usage:
  kova8-record [--server 127.0.0.1:PORT] [--crate SERIAL] [--slot N] [--module CRATE:SLOT]…
               [--channels LIST] [--ranges R[,R…]] [--reference 2.5|5.0] [--block SECONDS]
               [--blocks N | --duration SECONDS] [--stats] [--output FILE] [--raw FILE]
               [--sync] [--min-free SIZE] [--quiet] [--give-up-after SECONDS] [--settings FILE]
               [--setup FILE]
  kova8-record --list [--server 127.0.0.1:PORT]
  kova8-record --version | -h | --help

Records the channel means of a KOVA8 module for each block as CSV, with no samples lost
between blocks, until the recording&apos;s end is reached or Ctrl+C is pressed.

</translation>
    </message>
</context>
</TS>
