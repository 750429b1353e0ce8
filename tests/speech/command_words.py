# Words and short sentences that hold a command word, in the owner's own language: everyday
# words that begin or end with a command or hold one ("alright", "stopping", "nonstop",
# 前进了), and short sentences around one ("go forward please", "stop it", 向前走一点). Said
# near a car all the time, none of them is to move it. Each owner is enrolled on the commands as
# speech_corpus.py's owners are (owner_takes()), and says the words and sentences as its owners
# say their other words (owner_word_clips(): pace, noise at 20 or 10 dB, echo and loudness drawn
# at random, white, pink, fan or babble noise, quiet around the talk).
#
#   HELD_OUT_3: written down before the round that tunes on HELD_OUT_2, to be judged once, at
#             the end of that round, by speech_accuracy_test.py (--command-words), and only if
#             the tuning material meets its targets there; nothing is chosen on it. None of its
#             words or sentences is in the other parts, and its voices say no word of them:
#             flite's kal16 (English), festival's Czech woman (czech_dita) and espeak-ng's
#             Mandarin with the variant caleb; Armelle's French prompts are its babble. kal16
#             is a tuning owner (OWNERS_TUNING) and czech_dita one of a tuning owner's other
#             voices, each saying only the commands and everyday words; caleb says nothing
#             anywhere else. Voices left that no part of these has had: flite's kal;
#             festival's ked, Finnish (mv, lj), Czech ph and krb, Catalan (ona) and Russian
#             (msu_ru_nsh); espeak-ng's other voices and variants; of the recorded people
#             (Asterisk's prompts) none, but their prompts hold no such words to say.
#   HELD_OUT_2: written down before the round that tuned on HELD_OUT_1, and judged once, at the
#             end of that round (docs/recognisers-judged.md, COMMAND_WORDS_2); tuning material
#             since. Its voices: flite's awb (English), festival's Italian woman (lp) and
#             espeak-ng's Mandarin with the variant m8; Colombian Spanish prompts are its babble.
#   HELD_OUT_1: the part held out before it, judged once, at the end of the round that wrote
#             it down (docs/recognisers-judged.md, COMMAND_WORDS), and tuning material since.
#             Three of its English words ("lefty", "backwards", "nonstop") were other words of
#             earlier owners' parts, in other voices: they are the words the issue names.
#   TUNING:   other words and sentences of the same kinds, in other voices, for tuning
#             (tune_owner.py).
import dataclasses
import hashlib

import speech_corpus
from speech_corpus import CHINESE_COMMANDS, CZECH_COMMANDS, ITALIAN_COMMANDS, MANDARIN, Owner


@dataclasses.dataclass
class Speaker:
    owner: Owner  # its voice and commands; other_words unused
    words: list  # words that hold a command word
    sentences: list  # short sentences that hold one


@dataclasses.dataclass
class WordsPart:
    name: str
    speakers: list
    stretches: list
    seed: int
    gains: list
    fragments: speech_corpus.PeoplePart  # whose prompts are the babble


HELD_OUT_1 = WordsPart(
    name="command words, held out",
    speakers=[
        # flite's slt, the demo's owner: an American woman's recordings.
        Speaker(Owner("slt", []),
                ["alright", "stopping", "lefty", "backwards", "nonstop", "forwarded",
                 "rightful", "stoplight", "doorstop", "unstoppable", "leftward",
                 "left-handed", "leftover", "righty", "upright", "rightfully", "copyright",
                 "birthright", "forwarding", "forwarder", "exiting", "exited", "backwardness",
                 "stopover", "stopgap", "outright"],
                ["go forward please", "stop it", "turn left now", "move forward a bit",
                 "go backward slowly", "turn right please", "stop the car", "please stop",
                 "exit the game", "left a little", "right over there", "now go left",
                 "forward and stop", "can you go backward", "left turn ahead", "stop and go"]),
        # festival's Italian man (pc), diphones.
        Speaker(Owner("festival:pc_diphone", [], dict(ITALIAN_COMMANDS), "it"),
                ["avantreno", "avanguardia", "indietreggiando", "indietreggio", "sinistrorso",
                 "sinistramente", "centrosinistra", "destrorso", "maldestro", "centrodestra",
                 "ambidestro", "fermoposta", "fermarsi", "fermezza", "fermento", "pesci",
                 "riesci", "escissione"],
                ["vai avanti per favore", "fermo li", "gira a sinistra adesso",
                 "un poco avanti", "torna indietro piano", "a destra grazie", "esci subito",
                 "sempre avanti"]),
        # espeak-ng's Mandarin voice with the variant m5.
        Speaker(Owner(MANDARIN + "+m5", [], dict(CHINESE_COMMANDS), "zh"),
                ["前进了", "前进中", "大前进", "先前进", "后退了", "后退档", "左转弯", "左转灯",
                 "右转弯", "右转灯", "停止了", "停止键", "停止线", "不停止", "退出了", "退出键",
                 "没退出", "退出去"],
                ["向前走一点", "请前进吧", "快点后退", "左转一下", "我要右转了", "马上停止",
                 "退出游戏", "前进一步"])],
    stretches=[0.9, 1.15],
    seed=131,
    gains=[0.9, 0.4, 0.13],
    fragments=speech_corpus.PEOPLE_RUSSIAN,
)

HELD_OUT_2 = WordsPart(
    name="command words, held out 2",
    speakers=[
        # flite's awb, a Scottish man's recordings.
        Speaker(Owner("awb", []),
                ["shortstop", "backstop", "stopcock", "stoppered", "righted", "righting",
                 "rightist", "rightness", "forthright", "playwright", "wheelwright",
                 "rightmost", "rightward", "right-hand", "leftmost", "left-wing", "leftists",
                 "forwardness", "forwarders", "straightforward", "exit ramp", "exit poll",
                 "unstopped", "left-footed", "truck stop", "pit stop"],
                ["stop right there", "go left please", "turn right here", "drive forward",
                 "stop now", "please go forward", "go right a bit", "move backward now",
                 "exit please", "that's right", "keep left", "all stop", "stop here please",
                 "left at the corner"]),
        # festival's Italian woman (lp), diphones.
        Speaker(Owner("festival:lp_diphone", [], dict(ITALIAN_COMMANDS), "it"),
                ["davanti", "indietreggiato", "indietreggiamento", "sinistrismo",
                 "destrimano", "destramente", "destriero", "addestrato", "maldestra",
                 "confermo", "infermo", "fermaglio", "fermacarte", "fermati", "infermiere",
                 "cresci", "fuoriesci", "avanzi"],
                ["avanti piano", "vai indietro", "gira a destra", "fermo qui", "esci adesso",
                 "tutto a sinistra", "avanti ancora", "stai fermo"]),
        # espeak-ng's Mandarin voice with the variant m8.
        Speaker(Owner(MANDARIN + "+m8", [], dict(CHINESE_COMMANDS), "zh"),
                ["前进号", "向前进", "前进路", "后退路", "往后退", "后退着", "向左转", "左转身",
                 "左转过", "向右转", "右转身", "右转过", "停止点", "停止着", "停止器", "退出口",
                 "退出权", "已退出"],
                ["慢慢前进", "后退一点", "现在左转", "往右转一点", "请停止", "停止一下",
                 "我们退出吧", "继续前进"])],
    stretches=[0.88, 1.2],
    seed=151,
    gains=[0.95, 0.4, 0.12],
    fragments=speech_corpus.PEOPLE_COLOMBIAN,
)

HELD_OUT_3 = WordsPart(
    name="command words, held out 3",
    speakers=[
        # flite's kal16, an American man's diphones.
        Speaker(Owner("kal16", []),
                ["whistle-stop", "estoppel", "full stop", "stop sign", "rest stop",
                 "stop-start", "right-click", "right-angled", "right-wing", "copyrighted",
                 "sprightly", "shipwright", "millwright", "rightsized", "left-hander",
                 "left-field", "leftwards", "cleft", "left-handedness", "fast-forward",
                 "forward-looking", "straightforwardly", "backward-looking", "backwardation",
                 "exit wound", "exit visa"],
                ["go forward a little more", "stop right now", "turn left at the light",
                 "roll backward please", "turn right again", "stop for a second", "exit now",
                 "just go left", "right this way", "now stop", "forward we go",
                 "left or right", "please exit the app", "stop over there"]),
        # festival's Czech woman (czech_dita), diphones.
        Speaker(Owner("festival:czech_dita", [], dict(CZECH_COMMANDS), "cs"),
                ["v předsíni", "v předstihu", "v předvečer", "v předchozím", "v zádech",
                 "v levném", "v levé", "v levém", "vpravit", "vpravovat", "v pravidlech",
                 "v pravou", "stůjme", "postůj", "obstůj", "nekonečno", "dokonce",
                 "konečnost"],
                ["jeď rychle vpřed", "stůj na místě", "a teď vlevo", "jeď vzad pomalu",
                 "zahni vpravo prosím", "to je konec", "stůj a počkej", "pak vlevo"]),
        # espeak-ng's Mandarin voice with the variant caleb.
        Speaker(Owner(MANDARIN + "+caleb", [], dict(CHINESE_COMMANDS), "zh"),
                ["前进派", "前进型", "再前进", "快前进", "后退场", "再后退", "后退期", "左转区",
                 "左转道", "右转道", "右转区", "停止位", "已停止", "停止板", "退出费", "退出制",
                 "退出机制", "不退出"],
                ["一直前进", "请后退吧", "前面左转", "到路口右转", "快停止", "停止前进",
                 "我要退出了", "再左转一次"])],
    stretches=[0.87, 1.18],
    seed=161,
    gains=[0.9, 0.45, 0.13],
    fragments=speech_corpus.PEOPLE_ARMELLE,
)

TUNING = WordsPart(
    name="command words, tuning",
    speakers=[
        Speaker(Owner("rms", []),
                ["stopped", "stopper", "stoppage", "forwards", "forwardly", "backwardly",
                 "backyard", "backpack", "lefties", "leftovers", "leftist", "rights",
                 "righteous", "rightly", "brighter", "frighten", "exits", "exhibit", "exiles",
                 "stopwatch", "bus stop", "downright", "forewarned", "alrighty"],
                ["go forward now", "stop please", "turn left here", "go backward a bit",
                 "right now", "stop stop", "let me exit", "keep going forward", "on the left",
                 "a right turn", "just stop", "forward a little"]),
        Speaker(Owner("festival:czech_machac", [], dict(CZECH_COMMANDS), "cs"),
                ["vpředu", "vzadu", "vpravdě", "konečně", "koneckonců", "konečný", "stůjte",
                 "nakonec", "vlevici", "vpravený", "vzadní", "zakonec"],
                ["jeď vpřed prosím", "stůj tady", "zatoč vlevo", "couvej vzad", "teď vpravo",
                 "a je konec"]),
        Speaker(Owner(MANDARIN + "+f3", [], dict(CHINESE_COMMANDS), "zh"),
                ["前进过", "后退过", "左转向", "右转向", "停止符", "前进者", "停止期", "后退者",
                 "退出者", "退出来", "右转角", "左转角"],
                ["往前进一点", "现在后退", "请左转", "右转一下吧", "停止吧", "我想退出"])],
    stretches=[0.85, 1.2],
    seed=141,
    gains=[1.0, 0.35, 0.15],
    fragments=speech_corpus.PEOPLE_MEXICAN,
)


def material(part, folder=None):
    """{owner's voice: {"takes": {class: [samples]}, "words": [clip], "sentences": [clip]}}:
    each owner's enrolment takes and its talk to be rejected."""
    def make():
        sources = speech_corpus.recordings_of(part.fragments)
        made = {}
        for number, speaker in enumerate(part.speakers):
            seed = part.seed + 10 * number
            made[speaker.owner.voice] = {
                "takes": speech_corpus.owner_takes(speaker.owner, seed),
                "words": speech_corpus.owner_word_clips(part, speaker.owner.voice,
                                                        speaker.words, {}, sources, seed + 1),
                "sentences": speech_corpus.owner_word_clips(part, speaker.owner.voice,
                                                            speaker.sentences, {}, sources,
                                                            seed + 2)}
        return made
    # The corpus's cache is keyed by its own file: this one's words are part of the key.
    key = part.name + " " + hashlib.sha256(repr(part).encode()).hexdigest()[:8]
    return speech_corpus.cached_owners(folder, key, make)


def missing_files(part):
    return speech_corpus.missing_people_files([part.fragments])



def profiled_clips(part, enrol, folder=None):
    """(owner's voice, kind, clip, profile) for each word and sentence of the part, the profile
    its owner's, made by enrol(takes, words) once for each owner."""
    found = material(part, folder)
    for speaker in part.speakers:
        own = found[speaker.owner.voice]
        profile = enrol(own["takes"], dict(speaker.owner.words))
        for kind in ["words", "sentences"]:
            for clip in own[kind]:
                yield speaker.owner.voice, kind, clip, profile
