#!/usr/bin/env python3
# Writes the golden request bodies of tests/ai from the body rules alone (Python's json module, not our writer):
#   python3 tests/ai/data/make_golden.py
# The system prompts are read from src/ai/analysis_prompts.cpp; everything else (messages, key order, numbers,
# replies) is built here.
import json, os, re

HERE = os.path.dirname(os.path.abspath(__file__))
SRC = os.path.join(HERE, '..', '..', '..', 'src', 'ai', 'analysis_prompts.cpp')
HDR = os.path.join(HERE, '..', '..', '..', 'src', 'ai', 'analysis_prompts.hpp')


def literals(path):
    out = []
    for block in re.findall(r'((?:"(?:[^"\\]|\\.)*"\s*)+)', open(path, encoding='utf-8').read()):
        out.append(''.join(re.findall(r'"((?:[^"\\]|\\.)*)"', block)).replace('\\u2014', '\u2014'))
    return out


lits = literals(SRC)
desks = {}
for i, label in enumerate(['Contract', 'Pair', 'Market', 'Symbol']):
    at = lits.index(label)
    desks[label] = lits[at + 1:at + 5]
later = [l for l in literals(HDR) if l.startswith('You are the ')]
bull, bear, trader, risk = later

MODEL = 'qwen2.5:7b'
CONTRACT = 'ES'
CONTEXT = 'Headlines:\n- Fed holds \u2014 "no change"\nPrice: 5000.25'
ROLES = ['Fundamentals Analyst', 'Sentiment Analyst', 'News / Macro Analyst', 'Technical Analyst']


def dump(value):
    return json.dumps(value, separators=(',', ':'), ensure_ascii=False, sort_keys=True)


def chat_body(system, user, temperature=0.4):
    return dump({'messages': [{'content': system, 'role': 'system'}, {'content': user, 'role': 'user'}],
                 'model': MODEL, 'stream': False, 'temperature': temperature})


def reply(n):  # the fake's n-th answer, padded with blanks; the analysis keeps it trimmed
    return '  \n reply %d \t\n' % n


def rule(text):
    return text + '\n\nKeep it to 3-4 sentences.'


def write(name, text):
    with open(os.path.join(HERE, name), 'w', encoding='utf-8') as f:
        f.write(text)


def analyst_message(label, contract, context):
    return rule('%s: %s\n\nDesk context:\n%s\n\nGive your read.' % (label, contract, context))


label = 'Contract'
for i in range(4):
    write('analysis_futures_%d.json' % (i + 1), chat_body(desks[label][i], analyst_message(label, CONTRACT, CONTEXT)))
reports = '\n\n'.join('[%s]\n%s' % (ROLES[i], reply(i + 1).strip()) for i in range(4))
researcher = rule('%s: %s\n\nAnalyst reports:\n%s' % (label, CONTRACT, reports))
write('analysis_futures_5.json', chat_body(bull, researcher))
write('analysis_futures_6.json', chat_body(bear, researcher))
bull_case, bear_case = reply(5).strip(), reply(6).strip()
write('analysis_futures_7.json', chat_body(trader, rule('%s: %s\n\nAnalyst reports:\n%s\n\nBull case:\n%s\n\nBear case:\n%s'
                                                       % (label, CONTRACT, reports, bull_case, bear_case))))
write('analysis_futures_8.json', chat_body(risk, rule('%s: %s\n\nProposed trade:\n%s' % (label, CONTRACT, reply(7).strip()))))
write('analysis_futures_result.json', json.dumps(
    {'contract': CONTRACT, 'analysts': [{'role': ROLES[i], 'text': reply(i + 1).strip()} for i in range(4)],
     'bull': bull_case, 'bear': bear_case, 'decision': reply(7).strip(), 'risk': reply(8).strip()},
    separators=(',', ':'), ensure_ascii=False))
for kind, label in [('fx', 'Pair'), ('crypto', 'Market'), ('equity', 'Symbol')]:
    write('analysis_%s_1.json' % kind, chat_body(desks[label][0], analyst_message(label, 'EUR/USD', 'c')))

MESSAGES = [{'role': 'user', 'content': 'What moves ES today?'},
            {'role': 'assistant', 'content': ' Payrolls \u2014 at 8:30. '},
            {'role': 'user', 'content': 'And "CPI"?\n'}]
sorted_messages = [{'content': m['content'], 'role': m['role']} for m in MESSAGES]
write('desk_chat_model.json', dump({'messages': sorted_messages, 'model': MODEL, 'stream': False, 'temperature': 0.5}))
write('desk_chat_sidecar.json', dump({'messages': sorted_messages}))

BARS = [{'time': 1700000000, 'open': 1.0, 'high': 2.5, 'low': 0.5, 'close': 1.25, 'volume': 10.0},
        {'time': -60, 'open': 5000.25, 'high': 5001.0, 'low': 4999.75, 'close': 5000.5, 'volume': 0.0}]
write('forecast.json', json.dumps({'candles': BARS, 'horizon': 12}, separators=(',', ':')))

# Backtest: one-minute bars 10:00 to 10:09 (UTC, 2023-11-14) resampled to 5 minutes, dollar bars at 10:00 and 10:01.
T0 = 1699956000
def bar(t, o, h, l, c, v):
    return {'time': t, 'open': o, 'high': h, 'low': l, 'close': c, 'volume': v}
candles = [bar(T0, 100.0, 104.0, 99.0, 103.0, 10.0), bar(T0 + 300, 105.0, 109.0, 100.0, 108.0, 10.0)]
dollar = [bar(T0, 1.1, 1.1, 1.1, 1.1, 2.0)]
params = {'use_mom': True, 'z': [1, 2.5, None], 'a': {'y': 'x', 'b': False}}
write('backtest.json', '{"candles":%s,"dollar":%s,"params":%s}' % (
    json.dumps(candles, separators=(',', ':')), json.dumps(dollar, separators=(',', ':')), dump(params)))

write('pull.json', dump({'model': 'llama3.2:3b', 'stream': False}))
