import asyncio
import contextvars
import json
import sys
import threading

import pytest

import velmir

METADATA = {"sparse_display": "metadata"}
CONTENT = {"sparse_display": "content"}


def in_fresh_context(test):
    return lambda *args, **kwargs: contextvars.Context().run(test, *args, **kwargs)


def test_a_fresh_interpreter_sees_the_default(run_python):
    out = run_python("""
        import json
        import velmir
        print(json.dumps(velmir.get_print_options()))
    """)
    assert json.loads(out) == METADATA


def sparse_display_var():
    def run():
        velmir.set_print_options(sparse_display="content")
        return [var for var in contextvars.copy_context() if var.name == "velmir.print_options.sparse_display"]

    found = contextvars.Context().run(run)
    assert len(found) == 1
    return found[0]


def test_the_variable_has_its_name_and_default():
    var = sparse_display_var()
    assert type(var) is contextvars.ContextVar
    assert contextvars.Context().run(var.get) == "metadata"
    assert sparse_display_var() is var


def test_set_then_get_and_a_new_thread_sees_the_default():
    def run():
        velmir.set_print_options(sparse_display="content")
        assert velmir.get_print_options() == CONTENT
        seen = []
        worker = threading.Thread(target=lambda: seen.append(velmir.get_print_options()))
        worker.start()
        worker.join()
        return seen

    assert contextvars.Context().run(run) == [METADATA]


def test_a_change_does_not_leak_out_of_its_context():
    contextvars.Context().run(velmir.set_print_options, sparse_display="content")
    assert velmir.get_print_options() == METADATA


def test_each_task_sees_its_own_value():
    async def task(value):
        velmir.set_print_options(sparse_display=value)
        await asyncio.sleep(0)
        return velmir.get_print_options()["sparse_display"]

    async def main():
        return await asyncio.gather(task("content"), task("metadata"))

    assert asyncio.run(main()) == ["content", "metadata"]


@pytest.mark.parametrize("kwargs", [{}, {"sparse_display": None}])
def test_set_without_a_value_changes_nothing(kwargs):
    def run():
        velmir.set_print_options(sparse_display="content")
        assert velmir.set_print_options(**kwargs) is None
        return velmir.get_print_options()

    assert contextvars.Context().run(run) == CONTENT


def test_get_returns_a_new_dict():
    first = velmir.get_print_options()
    first["sparse_display"] = "content"
    assert velmir.get_print_options() == METADATA
    assert velmir.get_print_options() is not velmir.get_print_options()


BAD_VALUES = [
    ("Content", 'invalid sparse_display value "Content"; expected \'metadata\' or \'content\''),
    ("", 'invalid sparse_display value ""; expected \'metadata\' or \'content\''),
    ('say "hi"\n', 'invalid sparse_display value "say \\"hi\\"\\n"; expected \'metadata\' or \'content\''),
    ("metadata ", 'invalid sparse_display value "metadata "; expected \'metadata\' or \'content\''),
]
MAKERS = [velmir.set_print_options, velmir.print_options, velmir.PrintOptionsCtx]


@pytest.mark.parametrize("maker", MAKERS)
@pytest.mark.parametrize("value,message", BAD_VALUES)
def test_bad_values_are_refused_at_the_call(maker, value, message):
    with pytest.raises(ValueError) as caught:
        maker(sparse_display=value)
    assert str(caught.value) == message
    assert velmir.get_print_options() == METADATA


@pytest.mark.parametrize("maker", MAKERS)
@pytest.mark.parametrize("value", [1, b"content", ["content"]])
def test_values_that_are_not_str_are_a_type_error(maker, value):
    with pytest.raises(TypeError) as caught:
        maker(sparse_display=value)
    assert caught.value.__notes__ == ["while processing 'sparse_display'"]


@pytest.mark.parametrize("call,message", [
    (lambda: velmir.set_print_options("content"), "set_print_options() takes at most 0 positional arguments (1 given)"),
    (lambda: velmir.print_options("content"), "print_options() takes at most 0 positional arguments (1 given)"),
    (lambda: velmir.PrintOptionsCtx("content"), "PrintOptionsCtx() takes at most 0 positional arguments (1 given)"),
    (lambda: velmir.set_print_options(display="content"),
     "set_print_options() got an unexpected keyword argument 'display'"),
    (lambda: velmir.get_print_options(1), "get_print_options() takes at most 0 positional arguments (1 given)"),
    (lambda: velmir.print_options().__exit__(None, None),
     "PrintOptionsCtx.__exit__() missing required argument '_exc_tb'"),
])
def test_argument_refusals(call, message):
    with pytest.raises(TypeError) as caught:
        call()
    assert str(caught.value) == message


def test_a_block_sets_the_value_and_restores_it():
    ctx = velmir.print_options(sparse_display="content")
    assert type(ctx) is velmir.PrintOptionsCtx
    with ctx as bound:
        assert bound is None
        assert velmir.get_print_options() == CONTENT
    assert velmir.get_print_options() == METADATA


def test_the_value_is_restored_when_the_block_raises():
    with pytest.raises(KeyError):
        with velmir.print_options(sparse_display="content"):
            raise KeyError("inside")
    assert velmir.get_print_options() == METADATA


@in_fresh_context
def test_nested_blocks_restore_in_order():
    velmir.set_print_options(sparse_display="metadata")
    with velmir.print_options(sparse_display="content"):
        with velmir.PrintOptionsCtx(sparse_display="metadata"):
            assert velmir.get_print_options() == METADATA
        assert velmir.get_print_options() == CONTENT
    assert velmir.get_print_options() == METADATA


@in_fresh_context
def test_a_block_restores_a_value_set_before_it():
    velmir.set_print_options(sparse_display="content")
    with velmir.print_options(sparse_display="metadata"):
        assert velmir.get_print_options() == METADATA
    assert velmir.get_print_options() == CONTENT


@pytest.mark.parametrize("ctx", [velmir.PrintOptionsCtx, lambda: velmir.print_options(sparse_display=None)])
def test_a_block_without_an_option_changes_nothing(ctx):
    def run():
        velmir.set_print_options(sparse_display="content")
        with ctx():
            assert velmir.get_print_options() == CONTENT
            velmir.set_print_options(sparse_display="metadata")
        return velmir.get_print_options()

    assert contextvars.Context().run(run) == METADATA


@in_fresh_context
def test_an_object_entered_twice_restores_exit_by_exit():
    ctx = velmir.print_options(sparse_display="content")
    ctx.__enter__()
    ctx.__enter__()
    assert velmir.get_print_options() == CONTENT
    assert ctx.__exit__(None, None, None) is False
    assert velmir.get_print_options() == CONTENT  # what the second enter replaced
    assert ctx.__exit__(None, None, None) is False
    assert velmir.get_print_options() == METADATA  # what the first enter replaced
    assert ctx.__exit__(None, None, None) is False  # nothing held: nothing happens


@in_fresh_context
def test_an_object_is_reusable():
    ctx = velmir.print_options(sparse_display="content")
    for _ in range(3):
        with ctx:
            assert velmir.get_print_options() == CONTENT
        assert velmir.get_print_options() == METADATA


def test_exit_in_another_context_raises_and_drops_the_token():
    ctx = velmir.print_options(sparse_display="content")
    contextvars.Context().run(ctx.__enter__)
    with pytest.raises(ValueError):
        ctx.__exit__(None, None, None)
    assert ctx.__exit__(None, None, None) is False
    assert velmir.get_print_options() == METADATA


def test_the_class_is_final():
    with pytest.raises(TypeError):
        class Sub(velmir.PrintOptionsCtx):
            pass
    with pytest.raises(AttributeError):
        velmir.PrintOptionsCtx().extra = 1


@in_fresh_context
def test_blocks_keep_no_tokens_or_values_behind():
    var = sparse_display_var()
    ctx = velmir.print_options(sparse_display="content")
    with ctx:
        pass
    before = sys.getrefcount(var), sys.getrefcount(ctx)
    for _ in range(100):
        with ctx:
            velmir.get_print_options()
        ctx.__enter__()
        ctx.__enter__()
        ctx.__exit__(None, None, None)
        ctx.__exit__(None, None, None)
    assert (sys.getrefcount(var), sys.getrefcount(ctx)) == before
